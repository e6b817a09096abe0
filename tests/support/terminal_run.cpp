#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quillmere::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is there now; false once the terminal has no writer left (or failed).
bool drain(int master, std::string& output, int wait_ms) {
  pollfd ready{master, POLLIN, 0};
  if (::poll(&ready, 1, wait_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(master, buffer, sizeof buffer);
  if (got > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

TerminalRun run_in_terminal(const std::vector<std::string>& argv, const EnvChanges& env,
                            const std::optional<TerminalAnswer>& answer, std::chrono::milliseconds limit) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slave_name = ::ptsname(master);
  // Wide enough that no line of the program's is wrapped.
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 250;
  ::ioctl(master, TIOCSWINSZ, &size);
  // Enter reaches the program as the carriage return the key sends, not turned into a line feed.
  termios modes{};
  if (::tcgetattr(master, &modes) == 0) {
    modes.c_iflag &= static_cast<tcflag_t>(~ICRNL);
    ::tcsetattr(master, TCSANOW, &modes);
  }
  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts = child_environment(env);
  auto args = pointers(argv_texts);
  auto envp = pointers(env_texts);

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(master);
    throw std::runtime_error("cannot fork");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(127);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }

  TerminalRun run;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  bool open = true;
  bool answered = !answer;
  for (;;) {
    if (open) open = drain(master, run.output, 20);
    // Typed only once the program asks: before, the terminal's settings (and what it does with a
    // carriage return) are not yet the ones the program reads with.
    if (!answered && open && terminal_text(run.output).find(answer->prompt) != std::string::npos) {
      answered = ::write(master, answer->keys.data(), answer->keys.size()) >= 0;
    }
    if (!open) ::usleep(20000);
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  // What the program wrote just before it ended; helpers it left behind may keep the terminal open.
  for (int i = 0; i < 10 && open; ++i) open = drain(master, run.output, 20);
  ::close(master);
  return run;
}

std::string terminal_text(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r') continue;
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      // CSI: parameters and intermediates up to the final byte (@ to ~). A cursor move forward is
      // how a console shows blanks it has not written: it counts as that many blanks.
      std::size_t end = i + 2;
      while (end < output.size() && (output[end] < '@' || output[end] > '~')) ++end;
      if (end < output.size() && output[end] == 'C') {
        const std::string count = output.substr(i + 2, end - i - 2);
        const bool digits = !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
        text.append(digits ? std::stoul(count) : 1, ' ');
      }
      i = end;
      continue;
    }
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == ']') {
      // OSC (a window title): up to BEL or ESC backslash.
      std::size_t end = i + 2;
      while (end < output.size() && output[end] != '\a' && output[end] != '\x1b') ++end;
      i = end < output.size() && output[end] == '\x1b' ? end + 1 : end;
      continue;
    }
    text += output[i];
  }
  return text;
}

}  // namespace quillmere::testing_support
