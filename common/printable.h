#pragma once
// Which characters the quoted form shows as they are and which it escapes.
#include <cstdint>

namespace quillmere::common {

// False for control characters, separators other than the blank, format characters, surrogates,
// private-use characters and noncharacters (a fixed table of the assigned ones); true otherwise.
bool is_printable(std::uint32_t code_point);

}  // namespace quillmere::common
