/*
 * Classifies white space by code point and trims a text in one forward pass. The result is a view
 * into the caller's text, so it must not outlive that text's storage.
 */
#include "common/white_space.h"

#include "common/utf8.h"

namespace quillmere::common {

bool is_white_space(std::uint32_t code_point) {
  switch (code_point) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

std::string_view strip_white_space(std::string_view text) {
  // These starting values mean that nothing but white space has been seen; if they stay, the
  // result is empty.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = common::next_code_point(text, pos);
    if (code_point >= 0 && is_white_space(static_cast<std::uint32_t>(code_point))) continue;
    if (begin == text.size()) begin = start;
    // Moves past each character that is kept, so inner blanks survive: " a b " ends with begin 1
    // and end 4.
    end = pos;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

}  // namespace quillmere::common
