/*
 * Converts between UTF-8 and UTF-16 by way of single code points. Both directions walk the input
 * once, join or split surrogate pairs for values from U+10000 up, and substitute U+FFFD for what
 * does not decode instead of failing.
 */
#include "common/utf16.h"

#include <cstdint>

#include "common/utf8.h"

namespace quillmere::common {
namespace {

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      const std::uint32_t high = unit - 0xD800U;
      const std::uint32_t low = text[i + 1] - 0xDC00U;
      // For D83D DE00, high is 0x3D and low is 0x200, so 0x10000 + 0xF400 + 0x200 gives U+1F600.
      append_utf8(out, 0x10000U + (high << 10U) + low);
      // Steps over the low half, which would otherwise be read again as unpaired.
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int32_t code_point = next_code_point(text, pos);
    const std::uint32_t value = code_point < 0 ? REPLACEMENT : static_cast<std::uint32_t>(code_point);
    if (value >= 0x10000U) {
      const std::uint32_t offset = value - 0x10000U;
      // U+1F600 leaves the offset 0xF600: its top bits give 0xD83D, its low ten bits 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800U + (offset >> 10U)));
      out.push_back(static_cast<char16_t>(0xDC00U + (offset & 0x3FFU)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
  }
  return out;
}

}  // namespace quillmere::common
