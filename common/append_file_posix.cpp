#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/append_file.h"

namespace quillmere::common {
namespace {

// A write cut short by a full disk or the file size limit leaves the start of a line, and the next line
// would be glued onto it. The start is cut off again, unless another writer has appended behind it since.
void cut_off_torn_line(int fd, std::size_t torn_bytes) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);  // with O_APPEND, just behind the bytes this write put there
  struct stat status {};
  if (end < static_cast<off_t>(torn_bytes) || ::fstat(fd, &status) != 0 || status.st_size != end) return;
  (void)::ftruncate(fd, end - static_cast<off_t>(torn_bytes));
}

}  // namespace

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
  std::size_t written_so_far = 0;
  while (written_so_far < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + written_so_far, bytes.size() - written_so_far);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      outcome = AppendOutcome::failed;
      if (written_so_far > 0) cut_off_torn_line(fd, written_so_far);
      break;
    }
    written_so_far += static_cast<std::size_t>(written);
  }
  ::close(fd);
  return outcome;
}

}  // namespace quillmere::common
