#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "common/console_no_wait.h"

namespace quillmere::common {
namespace {

// Standard output's file description is shared with the shell and the other programs on the same
// terminal or pipe: O_NONBLOCK must not be set on it. Opening it again through /proc gives a description
// of the program's own. Where /proc is missing the caller falls back to its waiting thread.
int reopen_without_waiting(const struct stat& output) {
  const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat again {};
  const bool same = ::fstat(fd, &again) == 0 && again.st_dev == output.st_dev && again.st_ino == output.st_ino &&
                    (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
  if (same) return fd;
  ::close(fd);
  return -1;
}

bool is_null_device(const struct stat& output) {
  struct stat null_device {};
  return S_ISCHR(output.st_mode) && ::stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
         output.st_rdev == null_device.st_rdev;
}

}  // namespace

std::optional<NoWaitOutput> NoWaitOutput::standard_output() {
  constexpr std::size_t ANY_SIZE = static_cast<std::size_t>(-1);
  struct stat output {};
  if (::fstat(STDOUT_FILENO, &output) != 0) return std::nullopt;
  if (S_ISREG(output.st_mode)) return NoWaitOutput(STDOUT_FILENO, false, ANY_SIZE);
  if (!S_ISFIFO(output.st_mode) && !S_ISCHR(output.st_mode)) return std::nullopt;
  const int fd = reopen_without_waiting(output);
  if (fd < 0) return std::nullopt;
  // POSIX: a pipe takes a write of up to PIPE_BUF bytes whole or, when it lacks the room, not at all.
  // A terminal may take part of a line.
  const std::size_t whole_up_to = S_ISFIFO(output.st_mode) ? PIPE_BUF : is_null_device(output) ? ANY_SIZE : 0;
  return NoWaitOutput(fd, true, whole_up_to);
}

NoWaitOutput::NoWaitOutput(NoWaitOutput&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      owned_(std::exchange(other.owned_, false)),
      whole_up_to_(std::exchange(other.whole_up_to_, 0)) {}

NoWaitOutput& NoWaitOutput::operator=(NoWaitOutput&& other) noexcept {
  if (this != &other) {
    if (owned_) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    owned_ = std::exchange(other.owned_, false);
    whole_up_to_ = std::exchange(other.whole_up_to_, 0);
  }
  return *this;
}

NoWaitOutput::~NoWaitOutput() {
  if (owned_) ::close(static_cast<int>(handle_));
}

NoWaitWrite NoWaitOutput::write(std::string_view bytes) const {
  NoWaitWrite result;
  while (result.written < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + result.written, bytes.size() - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      result.failed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
      break;
    }
  }
  return result;
}

bool NoWaitOutput::finish(std::string_view bytes) const {
  while (!bytes.empty()) {
    const NoWaitWrite step = write(bytes);
    if (step.failed) return false;
    bytes.remove_prefix(step.written);
    if (bytes.empty()) break;
    pollfd entry{static_cast<int>(handle_), POLLOUT, 0};
    if (::poll(&entry, 1, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace quillmere::common
