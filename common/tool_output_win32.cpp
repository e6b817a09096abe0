/*
 * Decodes bytes of uncertain encoding into candidate UTF-8 texts. Valid UTF-8 ends the search at
 * once with a single reading; otherwise each distinct code page is converted by way of UTF-16, and
 * the replacement reading goes last.
 */
#include <windows.h>

#include <algorithm>

#include "common/tool_output.h"
#include "common/utf16.h"
#include "common/utf8.h"

namespace quillmere::common {
namespace {

std::string in_code_page(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int wide_size = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (wide_size <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(wide_size), u'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(wide.data()), wide_size);
  return utf8_from_utf16(wide);
}

}  // namespace

std::vector<std::string> tool_output_readings(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return {std::string(bytes)};
  std::vector<std::string> readings;
  std::vector<UINT> tried;
  for (const UINT code_page : {GetConsoleOutputCP(), GetOEMCP(), GetACP()}) {
    // GetConsoleOutputCP gives 0 when it fails, as in a process without a console. UTF-8 is
    // skipped because the bytes have already failed that check above.
    if (code_page == 0 || code_page == CP_UTF8 || std::find(tried.begin(), tried.end(), code_page) != tried.end()) {
      continue;
    }
    tried.push_back(code_page);
    std::string reading = in_code_page(bytes, code_page);
    if (!reading.empty()) readings.push_back(std::move(reading));
  }
  readings.push_back(utf8_with_replacement(bytes));
  return readings;
}

}  // namespace quillmere::common
