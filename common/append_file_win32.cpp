#include <windows.h>

#include "common/append_file.h"
#include "common/utf16.h"

namespace quillmere::common {

// FILE_APPEND_DATA alone: every write lands at the end, also when another process appends too. Only a
// disk file is written (GetFileType); a folder at the path cannot be opened and is reported as well.
AppendOutcome append_to_file(const std::string& path, std::string_view bytes, bool check_type) {
  const std::u16string wide = utf16_from_utf8(path);
  const auto* name = reinterpret_cast<const wchar_t*>(wide.c_str());
  HANDLE file = CreateFileW(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD attributes = GetFileAttributesW(name);
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return folder ? AppendOutcome::not_regular : AppendOutcome::failed;
  }
  if (check_type && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return AppendOutcome::not_regular;
  }
  AppendOutcome outcome = AppendOutcome::appended;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
      outcome = AppendOutcome::failed;
      break;
    }
    bytes.remove_prefix(written);
  }
  CloseHandle(file);
  return outcome;
}

}  // namespace quillmere::common
