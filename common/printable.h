#pragma once
// Character classes by the Unicode Character Database's general categories (generated at build time).
#include <cstdint>

namespace quillmere::common {

// Which characters the quoted form shows as they are and which it escapes.
// False for control, format, surrogate, private-use and unassigned code points (noncharacters included)
// and for separators other than the blank U+0020, and for values above U+10FFFF; true otherwise.
bool is_printable(std::uint32_t code_point);

// Whether a character belongs to a word for title matching: the letter (L*) and number (N*) categories.
bool is_letter_or_digit(std::uint32_t code_point);

}  // namespace quillmere::common
