/*
 * Sends a line through stdio as plain bytes, whatever standard output is connected to.
 */
#include "common/console_write.h"

#include <cstdio>
#include <string>

namespace quillmere::common {

bool write_stdout_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  // Flushed first in the expression, so that a short fwrite does not skip it.
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) std::clearerr(stdout);
  return ok;
}

}  // namespace quillmere::common
