#pragma once
// Which characters the quoted form shows as they are and which it escapes.
#include <cstdint>

namespace quillmere::common {

// False for control, format, surrogate, private-use and unassigned code points (noncharacters included)
// and for separators other than the blank U+0020, by the Unicode Character Database's general categories
// (generated at build time), and for values above U+10FFFF; true otherwise.
bool is_printable(std::uint32_t code_point);

}  // namespace quillmere::common
