// What a console tool such as reg writes into a pipe, read as the program reads it: bytes in the console's
// code page give back the characters they stand for.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/tool_output.h"
#include "common/utf16.h"

namespace quillmere::common {
namespace {

// The text as a tool writes it in the given code page.
std::string in_code_page(const std::string& text, UINT code_page) {
  const std::u16string wide = utf16_from_utf8(text);
  const auto* data = reinterpret_cast<const wchar_t*>(wide.data());
  const int size = WideCharToMultiByte(code_page, 0, data, static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, data, static_cast<int>(wide.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

TEST(ToolOutput, BytesInTheConsolesCodePageReadBackAsTheirCharacters) {
  const std::string folder = "C:\\Users\\Jos\u00e9\\Quillmere Connector";
  for (const UINT code_page : {GetConsoleOutputCP(), GetOEMCP()}) {
    const std::string bytes = in_code_page(folder, code_page);
    ASSERT_NE(bytes, folder) << "code page " << code_page << " writes the letter as UTF-8 does";
    const auto readings = tool_output_readings(bytes);
    EXPECT_NE(std::find(readings.begin(), readings.end(), folder), readings.end()) << "code page " << code_page;
    EXPECT_EQ(readings.back(), "C:\\Users\\Jos\uFFFD\\Quillmere Connector") << "the UTF-8 reading comes last";
  }
  // Valid UTF-8 is read as it is, and only so.
  EXPECT_EQ(tool_output_readings(folder), std::vector<std::string>{folder});
}

}  // namespace
}  // namespace quillmere::common
