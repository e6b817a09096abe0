#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/append_file.h"

namespace quillmere::common {

// Plain system calls: one open, one write, one close per line (stdio would add a stat and a seek),
// which matters because every dispatch logs a line.
void append_to_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

}  // namespace quillmere::common
