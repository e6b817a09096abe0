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

// The code pages a console tool may write in, each once.
std::vector<UINT> console_code_pages() {
  std::vector<UINT> pages;
  for (const UINT code_page : {GetConsoleOutputCP(), GetOEMCP(), GetACP()}) {
    if (code_page == 0 || code_page == CP_UTF8 || std::find(pages.begin(), pages.end(), code_page) != pages.end()) {
      continue;
    }
    pages.push_back(code_page);
  }
  return pages;
}

std::string to_code_page(std::string_view text, UINT code_page) {
  const std::u16string wide = utf16_from_utf8(text);
  if (wide.empty()) return {};
  const auto* data = reinterpret_cast<const wchar_t*>(wide.data());
  const int size = static_cast<int>(wide.size());
  const int bytes_size = WideCharToMultiByte(code_page, 0, data, size, nullptr, 0, nullptr, nullptr);
  if (bytes_size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(bytes_size), '\0');
  WideCharToMultiByte(code_page, 0, data, size, bytes.data(), bytes_size, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::vector<std::string> tool_output_forms(std::string_view text) {
  std::vector<std::string> forms{std::string(text)};
  for (const UINT code_page : console_code_pages()) {
    std::string form = to_code_page(text, code_page);
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  return forms;
}

std::vector<std::string> tool_output_readings(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return {std::string(bytes)};
  std::vector<std::string> readings;
  for (const UINT code_page : console_code_pages()) {
    std::string reading = in_code_page(bytes, code_page);
    if (!reading.empty()) readings.push_back(std::move(reading));
  }
  readings.push_back(utf8_with_replacement(bytes));
  return readings;
}

}  // namespace quillmere::common
