#include <windows.h>

#include "common/append_file.h"
#include "common/utf16.h"

namespace quillmere::common {

// FILE_APPEND_DATA alone: every write lands at the end, also when another process appends too.
void append_to_file(const std::string& path, std::string_view bytes) {
  const std::u16string wide = utf16_from_utf8(path);
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) break;
    bytes.remove_prefix(written);
  }
  CloseHandle(file);
}

}  // namespace quillmere::common
