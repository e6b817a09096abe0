// The system's own descriptions of errors (under Wine): Winsock and Win32 codes, which the C library does
// not know, in UTF-8, without the line break and the final period that FormatMessageW puts at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "common/system_error.h"
#include "common/utf16.h"

namespace quillmere::common {
namespace {

// FormatMessageW's own text for the code, as the user's system words it; empty when it has none.
std::string format_message(DWORD code) {
  wchar_t buffer[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, 512, nullptr);
  return utf8_from_utf16(std::u16string(reinterpret_cast<const char16_t*>(buffer), length));
}

TEST(SystemErrorText, SocketAndFileErrorsInTheSystemsWords) {
  struct Case {
    int code;
    const char* without_system_text;  // the words when the system's message table has none
  };
  const Case cases[] = {
      {WSAEADDRINUSE, "Address already in use"},
      {WSAEACCES, "Permission denied"},
      {WSAECONNREFUSED, "Connection refused"},
      {static_cast<int>(ERROR_FILE_NOT_FOUND), nullptr},
      {static_cast<int>(ERROR_ACCESS_DENIED), nullptr},
  };
  for (const Case& row : cases) {
    const std::string text = system_error_text(row.code);
    const std::string system = format_message(static_cast<DWORD>(row.code));
    if (system.empty()) {
      ASSERT_NE(row.without_system_text, nullptr) << "code " << row.code << ": the system has no text for it";
      EXPECT_EQ(text, row.without_system_text) << "code " << row.code;
    } else {
      // The system's message itself, up to its final period and line break.
      EXPECT_EQ(system.rfind(text, 0), 0U) << "code " << row.code << ": " << text << " / " << system;
      EXPECT_EQ(system.substr(text.size()).find_first_not_of(".\r\n "), std::string::npos)
          << "code " << row.code << ": " << system;
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << "code " << row.code << ": " << text;
    EXPECT_EQ(error_code_text(std::error_code(row.code, std::system_category())), text);
  }
}

TEST(SystemErrorText, ACodeTheSystemDoesNotKnowIsShownAsANumber) {
  EXPECT_EQ(system_error_text(0x2FFFFFFF), "error 805306367");
  // Another category keeps its own words.
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::invalid_argument)),
            std::make_error_code(std::errc::invalid_argument).message());
}

}  // namespace
}  // namespace quillmere::common
