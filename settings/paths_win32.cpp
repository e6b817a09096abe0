#include <windows.h>
#include <userenv.h>

#include <string>

#include "common/utf16.h"
#include "settings/paths.h"

namespace quillmere::settings {
namespace {

std::string from_wide(const std::wstring& text) {
  return common::utf8_from_utf16(std::u16string(text.begin(), text.end()));
}

}  // namespace

// The user profile folder: USERPROFILE, as Windows sets it for every program, else the profile API.
std::string home_directory() {
  DWORD size = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (size > 1) {
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(L"USERPROFILE", value.data(), size);
    value.resize(size);
    if (!value.empty()) return from_wide(value);
  }
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD length = 0;
    GetUserProfileDirectoryW(token, nullptr, &length);
    std::wstring folder(length, L'\0');
    const bool found = length > 0 && GetUserProfileDirectoryW(token, folder.data(), &length);
    CloseHandle(token);
    if (found) {
      folder.resize(length > 0 ? length - 1 : 0);
      return from_wide(folder);
    }
  }
  // Without any home the files go to the current folder rather than to the drive's root.
  return ".";
}

}  // namespace quillmere::settings
