#include <windows.h>

#include <string_view>

#include "app/registry_value.h"
#include "common/system_error.h"
#include "common/utf16.h"

namespace quillmere::app {

RegistryValue read_registry_default_value(const std::string& key) {
  constexpr std::string_view USER_HIVE = "HKCU\\";
  if (!key.starts_with(USER_HIVE)) return {RegistryValue::Kind::unreadable, "", "not a key of the current user"};
  const std::u16string wide_key = common::utf16_from_utf8(std::string_view(key).substr(USER_HIVE.size()));
  const auto* subkey = reinterpret_cast<const wchar_t*>(wide_key.c_str());
  // The value may grow between the call that sizes it and the one that reads it: a few tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, subkey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    if (status == ERROR_SUCCESS) {
      std::u16string data(size / sizeof(char16_t) + 1, u'\0');
      size = static_cast<DWORD>(data.size() * sizeof(char16_t));
      status = RegGetValueW(HKEY_CURRENT_USER, subkey, nullptr, RRF_RT_REG_SZ, nullptr, data.data(), &size);
      if (status == ERROR_MORE_DATA) continue;
      if (status == ERROR_SUCCESS) {
        // The size counts the final null that the call always writes.
        data.resize(size / sizeof(char16_t));
        while (!data.empty() && data.back() == u'\0') data.pop_back();
        return {RegistryValue::Kind::text, common::utf8_from_utf16(data), ""};
      }
    }
    if (status == ERROR_FILE_NOT_FOUND) return {RegistryValue::Kind::missing, "", ""};
    return {RegistryValue::Kind::unreadable, "", common::system_error_text(static_cast<int>(status))};
  }
  return {RegistryValue::Kind::unreadable, "", "the value kept changing while it was read"};
}

}  // namespace quillmere::app
