#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/console_write.h"

namespace quillmere::common {

// A terminal here takes UTF-8 as it is. Straight to the descriptor, not through stdio: a write that
// waits on a console nobody reads then holds no stdio lock, so the rest of the program can still flush
// standard output and end.
bool write_console_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace quillmere::common
