#include <string>

#include "common/console_text.h"
#include "common/console_write.h"

namespace quillmere::common {

// Through the console's wide API when there is a console (see console_text_win32.cpp). A write that
// fails is reported, and the caller tries once more with "?" for every character outside ASCII.
bool write_console_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  return write_console_text(text);
}

}  // namespace quillmere::common
