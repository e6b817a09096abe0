#include "common/printable.h"

#include "common/unicode_tables.h"

namespace quillmere::common {

bool is_printable(std::uint32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return true;
  if (code_point > 0x10FFFF) return false;  // not a code point at all
  return !in_ranges(not_printable_ranges(), code_point);
}

bool is_letter_or_digit(std::uint32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= '0' && code_point <= '9') || (code_point >= 'a' && code_point <= 'z') ||
           (code_point >= 'A' && code_point <= 'Z');
  }
  return in_ranges(letter_or_digit_ranges(), code_point);
}

}  // namespace quillmere::common
