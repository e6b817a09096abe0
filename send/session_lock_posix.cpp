#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "send/session_lock.h"

namespace quillmere::send {
namespace {

using namespace std::chrono_literals;

// How often a busy lock file is tried again: flock has no time limit of its own, and a blocking flock
// could not notice a dispatch whose page has gone.
constexpr std::chrono::milliseconds RETRY_EVERY{2};

// An advisory lock on the lock file. The file is opened for each typing and closed after it, which
// releases the lock: a file that someone deleted in between is simply made again. It is never written.
class FileSessionLock final : public SessionLock {
 public:
  explicit FileSessionLock(std::string path) : path_(std::move(path)) {}
  ~FileSessionLock() override { release(); }

  SessionLockTry try_take(std::chrono::milliseconds wait) override {
    if (fd_ < 0) {
      std::string problem = open_lock_file();
      if (!problem.empty()) return {SessionLockTry::Outcome::unusable, problem};
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {SessionLockTry::Outcome::taken, {}};
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        const std::string problem = std::strerror(errno);
        close_file();
        return {SessionLockTry::Outcome::unusable, problem};
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(RETRY_EVERY, deadline - now));
    }
    close_file();
    return {SessionLockTry::Outcome::busy, {}};
  }

  void release() override { close_file(); }

  std::string name() const override { return path_; }

 private:
  // The system's description of why the lock file cannot serve, or empty once it is open.
  std::string open_lock_file() {
    // No O_TRUNC and no writing: whatever sits at the path is never changed. O_NOFOLLOW: a link planted
    // there is not followed. O_NONBLOCK: a FIFO there must not hold the open; it is refused below.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const std::string problem = std::strerror(errno);
      ::close(fd);
      return problem;
    }
    if (!S_ISREG(info.st_mode)) {
      ::close(fd);
      return "not a regular file";
    }
    fd_ = fd;
    return {};
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<SessionLock> native_session_lock(const settings::Paths& paths) {
  return std::make_unique<FileSessionLock>(session_lock_path(paths));
}

}  // namespace quillmere::send
