#include <windows.h>

#include <cstdio>
#include <string>

#include "common/console_write.h"
#include "common/utf16.h"

namespace quillmere::common {

// A console takes the line as UTF-16 (WriteConsoleW), whatever its code page, so every character gets
// there as itself; redirected output (a pipe, a file) gets the UTF-8 bytes, as on other systems. A write
// that fails is reported, and the caller tries once more with "?" for every character outside ASCII.
bool write_console_line(std::string_view line) {
  std::fflush(stdout);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
    std::u16string text = utf16_from_utf8(line);
    text += u"\r\n";
    const auto* data = reinterpret_cast<const wchar_t*>(text.data());
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(output, data, left, &written, nullptr) || written == 0) return false;
      data += written;
      left -= written;
    }
    return true;
  }
  return write_stdout_line(line);
}

}  // namespace quillmere::common
