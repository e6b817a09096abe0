#include "common/printable.h"

#include <algorithm>
#include <array>

namespace quillmere::common {
namespace {

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// Sorted, disjoint. Unassigned code points are not listed (bar the noncharacters below): they change
// with every Unicode version and show as themselves.
constexpr std::array<Range, 27> NOT_PRINTABLE = {{
    {0x0000, 0x001F},    // C0 controls
    {0x007F, 0x00A0},    // DEL, C1 controls, no-break space
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x1680, 0x1680},    // Ogham space mark
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x2000, 0x200F},    // typographic spaces, zero-width characters, direction marks
    {0x2028, 0x202F},    // line and paragraph separators, embeddings, narrow no-break space
    {0x205F, 0x2064},    // medium mathematical space, word joiner, invisible operators
    {0x2066, 0x206F},    // isolates and deprecated format characters
    {0x3000, 0x3000},    // ideographic space
    {0xD800, 0xF8FF},    // surrogates and the private use area
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte-order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation characters
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0000, 0xE007F},  // tags
    {0xF0000, 0x10FFFF}, // supplementary private use areas
}};

}  // namespace

bool is_printable(std::uint32_t code_point) {
  if (code_point == 0x20) return true;
  if (code_point > 0x20 && code_point < 0x7F) return true;
  if ((code_point & 0xFFFEU) == 0xFFFEU) return false;  // U+FFFE, U+FFFF and their kin in every plane
  const auto after = std::upper_bound(NOT_PRINTABLE.begin(), NOT_PRINTABLE.end(), code_point,
                                      [](std::uint32_t value, const Range& range) { return value < range.first; });
  if (after == NOT_PRINTABLE.begin()) return true;
  return code_point > std::prev(after)->last;
}

}  // namespace quillmere::common
