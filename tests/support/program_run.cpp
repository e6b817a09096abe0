/*
 * Runs a program with both outputs captured through pipes and returns its exit status and text;
 * the rest deals with loopback ports. spawn() starts the child, pump() moves pipe data into out_
 * and err_, and wait() alternates pump() with a non-blocking waitpid. status_ is set once the
 * child has been reaped: from then on its pid may belong to another process, so no signal is sent
 * any more.
 */
#include "support/program_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace quillmere::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

int spawn(const std::string& program, const std::vector<std::string>& arguments, const EnvChanges& env,
          const std::vector<std::string>& launcher, int& out_fd, int& err_fd) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv = launcher;
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildSetup setup;
  setup.out_fd = out_pipe[1];
  setup.err_fd = err_pipe[1];
  pid_t pid = -1;
  try {
    pid = spawn_child(argv, env, setup);
  } catch (...) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    throw;
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now; if one stayed open, pump() would never see the end
  // of that output.
  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  return pid;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& arguments, const EnvChanges& env,
                               const std::vector<std::string>& launcher) {
  pid_ = spawn(QUILLMERE_PROGRAM, arguments, env, launcher, out_fd_, err_fd_);
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const EnvChanges& env) {
  pid_ = spawn(program, arguments, env, {}, out_fd_, err_fd_);
}

RunningProgram::~RunningProgram() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// Reads whatever the program wrote within the limit; stops early once both outputs have ended.
void RunningProgram::pump(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    // The cast cuts towards zero, so less than a millisecond past the deadline still counts as 0
    // left. This lets a limit of zero look at the pipes at all.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return;
    // poll ignores an entry with a negative descriptor, so an output that has ended keeps its
    // place as -1.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 50)));
    if (ready < 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP may come without POLLIN once the writer has gone; the read then returns 0 and the
      // output is closed here.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      int& fd = i == 0 ? out_fd_ : err_fd_;
      if (got <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (ready == 0 && limit.count() == 0) return;
  }
}

bool RunningProgram::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Searches all standard output read so far, so the text may have come earlier or in pieces;
  // standard error is not looked at.
  while (out_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline || out_fd_ < 0) return false;
    pump(std::chrono::milliseconds(50));
  }
  return true;
}

ProgramRun RunningProgram::wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (!status_) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // -1 stands for an end by signal; running past the limit gives -1 too.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status_ = -1;
      break;
    }
    // Reading between the checks keeps the child from blocking on a full pipe, where it would
    // never reach its exit.
    pump(std::chrono::milliseconds(20));
  }
  // Collects what was still in the pipes at the exit. The limit matters when a process started by
  // the child keeps an output open, since no end comes then.
  pump(std::chrono::milliseconds(200));
  return {*status_, out_, err_};
}

ProgramRun RunningProgram::stop(int signal_number, std::chrono::milliseconds limit) {
  if (!status_) ::kill(pid_, signal_number);
  return wait(limit);
}

// Unlike stop(), reads nothing while waiting, so it shows whether the program ends with nobody
// emptying its pipes. On false the program is not killed; a later wait() or the destructor deals
// with it.
bool RunningProgram::ends_unread(int signal_number, std::chrono::milliseconds limit) {
  if (status_) return true;
  ::kill(pid_, signal_number);
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

ProgramRun run_program(const std::vector<std::string>& arguments, const EnvChanges& env,
                       std::chrono::milliseconds limit) {
  RunningProgram program(arguments, env);
  return program.wait(limit);
}

ProgramRun run_command(const std::vector<std::string>& argv, const EnvChanges& env, std::chrono::milliseconds limit) {
  RunningProgram program(argv.at(0), {argv.begin() + 1, argv.end()}, env);
  return program.wait(limit);
}

HeldPort::HeldPort(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot hold port " + std::to_string(port));
  }
}

HeldPort::~HeldPort() { ::close(fd_); }

// Port 0 lets the kernel pick; the socket is closed again so that the caller can bind the port
// itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace quillmere::testing_support
