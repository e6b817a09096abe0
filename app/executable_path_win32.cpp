/*
 * Asks Windows for the running executable's path and returns it as UTF-8, doubling the buffer
 * until the path fits.
 */
#include <windows.h>

#include "app/executable_path.h"
#include "common/utf16.h"

namespace quillmere::app {

std::string own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return "";
    // A size equal to the buffer's means the path was cut off, so only a smaller one counts as
    // complete.
    if (size < path.size()) {
      path.resize(size);
      return common::utf8_from_utf16(std::u16string(path.begin(), path.end()));
    }
    path.resize(path.size() * 2);  // cut off: a longer path
  }
}

}  // namespace quillmere::app
