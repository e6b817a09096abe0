#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/append_file.h"

namespace quillmere::common {

// Plain system calls: one open, one write, one close per line (stdio would add a seek), which matters
// because every dispatch logs a line. O_NONBLOCK because opening a FIFO that nobody reads waits for a
// reader for ever; the fstat of check_type refuses whatever else is not a regular file.
AppendOutcome append_to_file(const std::string& path, std::string_view bytes, bool check_type) {
  const auto open_log = [&] {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  };
  int fd = open_log();
  for (int tried = 1; fd < 0 && (errno == EMFILE || errno == ENFILE) && tried < APPEND_DESCRIPTOR_TRIES; ++tried) {
    std::this_thread::sleep_for(APPEND_DESCRIPTOR_PAUSE);
    fd = open_log();
  }
  if (fd < 0) {
    struct stat status {};
    const bool something_else = ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
    return something_else ? AppendOutcome::not_regular : AppendOutcome::failed;
  }
  struct stat status {};
  if (check_type && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    ::close(fd);
    return AppendOutcome::not_regular;
  }
  AppendOutcome outcome = AppendOutcome::appended;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      outcome = AppendOutcome::failed;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
  return outcome;
}

}  // namespace quillmere::common
