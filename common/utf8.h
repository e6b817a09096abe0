#pragma once
// Small UTF-8 helpers shared by the JSON writer, the quoted form and the payload decoders.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::common {

// Decodes one code point starting at text[pos] and advances pos. Returns -1 (and advances by one byte)
// for a byte that does not start a valid, shortest-form sequence.
std::int32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, std::uint32_t code_point);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

// True when the text holds no invalid sequence, so that utf8_with_replacement would give it back as it is.
bool is_valid_utf8(std::string_view bytes);

}  // namespace quillmere::common
