// The JSON writer: whatever the reader accepts is written in both forms and read back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_nesting.h"
#include "common/json_writer.h"
#include "fuzz_check.h"

using namespace quillmere;

namespace {

bool all_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The program never holds a value nested deeper than its readers allow.
  if (common::json_nesting_exceeds(text, 64)) return 0;
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  for (const std::string& written : {common::to_json_line(value), common::to_json_indented(value)}) {
    FUZZ_CHECK(all_ascii(written));
    const Json again = Json::parse(written, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!again.is_discarded());
    FUZZ_CHECK(again == value);
  }
  FUZZ_CHECK(common::to_json_line(value).find('\n') == std::string::npos);
  return 0;
}
