#include <windows.h>

#include <cstdio>
#include <string>

#include "common/console_text.h"
#include "common/utf16.h"

namespace quillmere::common {
namespace {

// The console's own line break, whatever the text carries.
std::u16string console_form(std::string_view text) {
  const std::u16string wide = utf16_from_utf8(text);
  std::u16string form;
  form.reserve(wide.size() + 8);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == u'\n' && (i == 0 || wide[i - 1] != u'\r')) form += u'\r';
    form += wide[i];
  }
  return form;
}

}  // namespace

// Bytes written to a console are read in its code page (the OEM one, unless someone changed it): UTF-8
// would show garbled. WriteConsoleW takes the characters themselves. Redirected output (a pipe, a file)
// gets the UTF-8 bytes, as on other systems.
bool write_console_text(std::string_view text) {
  std::fflush(stdout);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
    const std::u16string form = console_form(text);
    const auto* data = reinterpret_cast<const wchar_t*>(form.data());
    DWORD left = static_cast<DWORD>(form.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(output, data, left, &written, nullptr) || written == 0) return false;
      data += written;
      left -= written;
    }
    return true;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) std::clearerr(stdout);
  return ok;
}

}  // namespace quillmere::common
