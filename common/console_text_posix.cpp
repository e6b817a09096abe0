#include <cstdio>

#include "common/console_text.h"

namespace quillmere::common {

// A terminal here takes UTF-8 as it is.
bool write_console_text(std::string_view text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) std::clearerr(stdout);
  return ok;
}

}  // namespace quillmere::common
