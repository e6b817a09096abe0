// The registry read back through the system's calls: the stored text exactly, whatever its letters.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/registry_value.h"
#include "common/utf16.h"

namespace quillmere::app {
namespace {

// A key of the test's own under the current user's hive, removed with everything below it at the end.
class ScratchKey {
 public:
  ScratchKey() : name_("Software\\QuillmereConnectorTest\\" + std::to_string(GetCurrentProcessId())) {}
  ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, wide(name_).c_str()); }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  std::string path() const { return "HKCU\\" + name_; }
  bool set_default(DWORD type, const void* data, DWORD size) const {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(name_).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const LSTATUS status = RegSetValueExW(key, nullptr, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
  }

  static std::wstring wide(const std::string& text) {
    const std::u16string converted = common::utf16_from_utf8(text);
    return std::wstring(converted.begin(), converted.end());
  }

 private:
  std::string name_;
};

TEST(RegistryValue, GivesTheStoredTextExactlyAndTellsMissingFromUnreadable) {
  const ScratchKey key;
  EXPECT_EQ(read_registry_default_value(key.path()).kind, RegistryValue::Kind::missing);

  // Letters that no single code page holds: the reg tool shows them as "?" or look-alikes.
  const std::string command = "\"C:\\Users\\\u0141ucja\\\u4e2d\u6587 \u00e9\\quillmere-connector.exe\" \"%1\"";
  const std::wstring data = ScratchKey::wide(command);
  ASSERT_TRUE(key.set_default(REG_SZ, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
  RegistryValue read = read_registry_default_value(key.path());
  EXPECT_EQ(read.kind, RegistryValue::Kind::text);
  EXPECT_EQ(read.text, command);

  // Stored without its final null, as a careless writer may leave it.
  ASSERT_TRUE(key.set_default(REG_SZ, data.c_str(), static_cast<DWORD>(data.size() * sizeof(wchar_t))));
  EXPECT_EQ(read_registry_default_value(key.path()).text, command);

  // A number where text belongs: not a command, and said so.
  const DWORD number = 7;
  ASSERT_TRUE(key.set_default(REG_DWORD, &number, sizeof number));
  read = read_registry_default_value(key.path());
  EXPECT_EQ(read.kind, RegistryValue::Kind::unreadable);
  EXPECT_FALSE(read.error.empty());

  EXPECT_EQ(read_registry_default_value("HKLM\\Software").kind, RegistryValue::Kind::unreadable);
}

}  // namespace
}  // namespace quillmere::app
