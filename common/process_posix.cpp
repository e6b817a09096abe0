#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/process.h"

extern char** environ;

namespace quillmere::common {
namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor once, when its owner goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

// A close-on-exec descriptor above the standard three: when the parent runs with a standard stream
// closed, a pipe end could otherwise land on 0, 1 or 2 and be overwritten by the child's dup2.
int lift_above_std(int fd) {
  if (fd > 2) return fd;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return lifted;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int ends[2];
#if defined(__APPLE__)
  if (::pipe(ends) != 0) return false;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
#endif
  *read_end.out() = lift_above_std(ends[0]);
  *write_end.out() = lift_above_std(ends[1]);
  return read_end.get() >= 0 && write_end.get() >= 0;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ProcessResult not_started(int error_number) {
  ProcessResult result;
  result.error = std::strerror(error_number);
  return result;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  int prepare(int out_fd, int err_fd) {
    int failed = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
    if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
    if (failed != 0) return failed;

    // The server's threads block SIGINT and SIGTERM and the process ignores SIGPIPE and SIGXFSZ; a child
    // inherits both, so it starts with an empty mask and the default actions. Its own process group lets a
    // time-out end it together with whatever it started.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    failed = ::posix_spawnattr_setsigmask(&attributes_, &empty);
    if (failed == 0) failed = ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (failed == 0) failed = ::posix_spawnattr_setpgroup(&attributes_, 0);
    if (failed == 0) {
      failed = ::posix_spawnattr_setflags(
          &attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
    }
    return failed;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

int exit_status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reaps the child. With a deadline, a child still alive when it passes (after closing its outputs)
// is ended with its group.
void reap(pid_t pid, std::optional<Clock::time_point> deadline, ProcessResult& result) {
  int status = 0;
  if (!deadline) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = exit_status_of(status);
    return;
  }
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exit_status = exit_status_of(status);
      return;
    }
    if (done < 0 && errno != EINTR) return;
    if (Clock::now() >= *deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      result.exit_status = -1;
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv,
                    std::optional<std::chrono::milliseconds> limit) override {
    if (argv.empty() || argv[0].empty()) return not_started(ENOENT);
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;

    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
      auto found = find_executable(program);
      if (!found) return not_started(ENOENT);
      program = *found;
    }

    Fd out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return not_started(errno);

    SpawnSettings settings;
    if (int failed = settings.prepare(out_write.get(), err_write.get()); failed != 0) return not_started(failed);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int failed =
        ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), args.data(), environ);
    out_write.reset();
    err_write.reset();
    if (failed != 0) return not_started(failed);

    ProcessResult result;
    result.started = true;
    if (!collect_output(out_read, err_read, deadline, result)) {
      // Out of time while the outputs were still open: end the child and everything it started.
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      result.exit_status = -1;
      return result;
    }
    reap(pid, deadline, result);
    return result;
  }

 private:
  // Reads both outputs until both have ended (true) or the deadline passes (false).
  static bool collect_output(Fd& out_fd, Fd& err_fd, std::optional<Clock::time_point> deadline,
                             ProcessResult& result) {
    char buffer[8192];
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
      int wait_ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return false;
        wait_ms = static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
      }
      pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return true;  // cannot wait on the pipes any more; the child is still reaped
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        Fd& fd = i == 0 ? out_fd : err_fd;
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          fd.reset();
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
    return true;
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static PosixProcessRunner runner;
  return runner;
}

std::optional<std::string> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  std::string search_path;
  if (const char* path = std::getenv("PATH")) {
    search_path = path;
  } else {
    // No PATH at all: the system's default search path, as the shell would use it.
    std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
      search_path.resize(size);
      ::confstr(_CS_PATH, search_path.data(), size);
      search_path.resize(size - 1);
    }
  }
  if (search_path.empty()) return std::nullopt;

  std::size_t start = 0;
  for (;;) {
    std::size_t colon = search_path.find(':', start);
    std::string folder = search_path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry stands for the current folder.
    if (folder.empty()) folder = ".";
    std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

}  // namespace quillmere::common
