#pragma once
// Trimming for settings texts, symbols and tool output: the white space of Unicode (blank, tab, line breaks, the
// information separators 0x1C-0x1F, no-break and typographic spaces, line and paragraph separators).
#include <cstdint>
#include <string_view>

namespace quillmere::common {

bool is_white_space(std::uint32_t code_point);

// The text without white space at either end. Bytes that are not UTF-8 are never white space.
std::string_view strip_white_space(std::string_view text);

}  // namespace quillmere::common
