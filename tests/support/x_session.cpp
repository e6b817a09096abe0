/*
 * Brings up a private X desktop out of child processes and drives it with xdotool. The constructor
 * starts Xvfb, learns its display number through a pipe, sets DISPLAY for the whole test process
 * and then starts openbox; windows opened later join the same list of processes. Readiness is
 * found by polling through wait_until(), with the log's tail put into the exception when a start
 * fails. shut_down() ends the processes, newest first, restores DISPLAY and removes the folder.
 * Because DISPLAY is process-wide, sessions that overlap would have to end in reverse order.
 */
#include "support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/process.h"
#include "common/white_space.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace quillmere::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string trimmed(const std::string& text) { return std::string(common::strip_white_space(text)); }

// Keeps an exception message short: of a 5000-byte log, the part from byte 3000 on is returned.
std::string tail_of(const fs::path& file) {
  std::string text = read_file(file);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Polls `ready` every few milliseconds until it holds or the limit passes.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  // The condition is tested before the clock, so it is tried at least once even with a zero limit.
  // A slow condition can overrun the limit by its own running time.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

common::ProcessResult run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return common::system_process_runner().run(argv, limit);
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const fs::path& log_file, int keep_fd,
                                     int as_fd, const Environment& environment) {
  ChildSetup setup;
  setup.output_file = log_file;
  if (keep_fd >= 0) setup.handed_down.emplace_back(keep_fd, as_fd);
  // The group's number is then the child's pid, which lets kill(-pid_) reach the child together
  // with what it started.
  setup.own_process_group = true;
  pid_ = spawn_child(argv, EnvChanges(environment.begin(), environment.end()), setup);
}

bool BackgroundProcess::running() {
  // After reaping, the system may give the pid to another process, so waitpid is not asked again.
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

BackgroundProcess::~BackgroundProcess() {
  // Without a real pid the negated number would address something else: -1 would turn into process
  // 1, and 0 into the test's own group.
  if (pid_ <= 0) return;
  if (!reaped_) {
    ::kill(-pid_, SIGTERM);
    ::kill(-pid_, SIGCONT);  // a stopped process acts on SIGTERM only once continued
    // running() also reaps the child, so a child that obeys SIGTERM is gone from the process table
    // when this returns. After three seconds the group is killed and the child reaped with a
    // blocking wait.
    if (!wait_until([this] { return !running(); }, 3s)) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Whatever else is left in the group.
  ::kill(-pid_, SIGKILL);
}

std::vector<std::string> XSession::missing_tools() {
  std::vector<std::string> missing;
  for (const char* tool : {"Xvfb", "openbox", "xterm", "xdotool"}) {
    if (!common::find_executable(tool)) missing.push_back(tool);
  }
  return missing;
}

std::optional<std::string> XSession::skip_reason() {
  const std::vector<std::string> missing = missing_tools();
  if (missing.empty()) return std::nullopt;
  std::string names;
  // Missing Xvfb and xterm, for example, give "Xvfb, xterm".
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  return "not installed: " + names + " (apt-get install xvfb openbox xterm xdotool)";
}

BackgroundProcess::Environment XSession::private_home() const {
  // openbox keeps its log under the cache folder and reads its configuration from the home folder.
  return {{"HOME", (folder_ / "home").string()},
          {"XDG_CACHE_HOME", (folder_ / "home" / ".cache").string()},
          {"XDG_CONFIG_HOME", (folder_ / "home" / ".config").string()},
          {"XDG_DATA_HOME", (folder_ / "home" / ".local" / "share").string()}};
}

XSession::XSession(WindowManager window_manager) : folder_(make_temp_dir("quillmere-x")) {
  fs::create_directories(folder_ / "home");
  // Remembered before DISPLAY is overwritten below; when it was unset, shut_down() unsets it
  // again.
  if (const char* display = std::getenv("DISPLAY")) previous_display_ = display;
  try {
    // Xvfb picks a free display itself and writes its number to the descriptor once it accepts clients.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Moved to numbers from 10 up, out of the way of descriptor 3, under which Xvfb gets the write
    // end. Close-on-exec keeps the originals from leaking into other children.
    int read_end = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
    int write_end = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    ::close(ends[0]);
    ::close(ends[1]);
    const fs::path server_log = folder_ / "xvfb.log";
    try {
      // -noreset keeps the server from resetting when its last client leaves, which would
      // otherwise happen between two xdotool calls in a session without a window manager.
      processes_.push_back(std::make_unique<BackgroundProcess>(
          std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                   "1280x800x24"},
          server_log, write_end, 3, private_home()));
      server_ = processes_.back().get();
    } catch (...) {
      ::close(read_end);
      ::close(write_end);
      throw;
    }
    ::close(write_end);
    std::string number;
    const auto deadline = Clock::now() + 20s;
    // The newline marks the number as complete, since a read may deliver just a part of it: "99\n"
    // leads to display ":99".
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd fd{read_end, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the loop's test, so the deadline is looked
      // at about ten times a second.
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[32];
      ssize_t got = ::read(read_end, buffer, sizeof buffer);
      // The parent's write end is closed by now, so an Xvfb that exits early gives end of file
      // here and the wait stops at once, not after 20 seconds.
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(read_end);
    if (trimmed(number).empty()) throw std::runtime_error("Xvfb did not start: " + tail_of(server_log));
    display_ = ":" + trimmed(number);
    ::setenv("DISPLAY", display_.c_str(), 1);

    // window_manager_ stays null in this case, and pausing or continuing the window manager then
    // does nothing.
    if (window_manager == WindowManager::none) return;
    const fs::path wm_log = folder_ / "openbox.log";
    processes_.push_back(std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                             wm_log, -1, -1, private_home()));
    window_manager_ = processes_.back().get();
    // The window manager is up once it answers for the desktops it manages (an EWMH property of its own).
    bool managed = wait_until(
        [] { return run_tool({"xdotool", "get_num_desktops"}, 5s).exit_status == 0; }, 20s);
    if (!managed) throw std::runtime_error("openbox did not start: " + tail_of(wm_log));
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the processes,
    // DISPLAY and the folder are put right here.
    shut_down();
    throw;
  }
}

XSession::~XSession() { shut_down(); }

// The processes go first because they still write their logs into the folder. Errors in removing
// it are ignored, as this also runs from the destructor.
void XSession::shut_down() {
  while (!processes_.empty()) processes_.pop_back();
  if (previous_display_) {
    ::setenv("DISPLAY", previous_display_->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

XSession::RecordingWindow XSession::open_recording_window(const std::string& title) {
  const int number = ++window_count_;
  // The path reaches the shell as $0, the first argument after the command string, and not as part
  // of the command, so blanks in it do no harm.
  const fs::path file = folder_ / ("window-" + std::to_string(number) + ".txt");
  const fs::path log = folder_ / ("xterm-" + std::to_string(number) + ".log");
  // Canonical terminal mode: a line reaches `cat` with Return, which arrives as "\n".
  processes_.push_back(std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"xterm", "-T", title, "-e", "/bin/sh", "-c", "stty -echo && exec cat > \"$0\"",
                               file.string()},
      log, -1, -1, private_home()));
  // Refers to the process object itself, not to the list's slot, so it stays valid when the list
  // grows.
  BackgroundProcess& terminal = *processes_.back();
  // Polled here rather than with "search --sync", which looks only every half second.
  common::ProcessResult mapped;
  bool appeared = wait_until(
      [&] {
        mapped = run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(terminal.pid())}, 5s);
        return mapped.exit_status == 0 && !trimmed(mapped.out).empty();
      },
      20s);
  if (!appeared) throw std::runtime_error("the window " + title + " did not appear: " + mapped.err + tail_of(log));
  // The shell creates the file only after stty has turned echo off, so its existence also shows
  // that the terminal is ready for input.
  if (!wait_until([&] { return fs::exists(file); }, 20s)) {
    throw std::runtime_error("the window " + title + " did not start its shell: " + tail_of(log));
  }
  // xdotool prints one id per line; with "123\n456" the first, "123", is taken.
  std::string id = trimmed(mapped.out);
  return {file, id.substr(0, id.find_first_of(" \t\r\n"))};
}

std::string XSession::read_recording(const fs::path& file, std::size_t size, std::chrono::milliseconds limit) {
  // The result is not used: when the limit passes, the caller gets the shorter content to compare.
  // A file that does not exist yet counts as not ready.
  wait_until(
      [&] {
        std::error_code error;
        auto now = fs::file_size(file, error);
        return !error && now >= size;
      },
      limit);
  std::this_thread::sleep_for(150ms);
  return read_file(file);
}

std::string XSession::active_window() const {
  return trimmed(run_tool({"xdotool", "getactivewindow"}, 5s).out);
}

void XSession::pause_window_manager() {
  // The negative number stops the whole group, and SIGSTOP cannot be caught or ignored. A process
  // left stopped can still be ended, as ~BackgroundProcess() continues it after SIGTERM.
  if (window_manager_ != nullptr) ::kill(-window_manager_->pid(), SIGSTOP);
}
void XSession::resume_window_manager() {
  if (window_manager_ != nullptr) ::kill(-window_manager_->pid(), SIGCONT);
}

void XSession::pause_server() {
  if (server_ != nullptr) ::kill(-server_->pid(), SIGSTOP);
}
void XSession::resume_server() {
  if (server_ != nullptr) ::kill(-server_->pid(), SIGCONT);
}

}  // namespace quillmere::testing_support
