#pragma once
// UTF-8 <-> UTF-16, for the text that Windows calls take and give (wide strings).
#include <string>
#include <string_view>

namespace quillmere::common {

// Each unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// Each invalid UTF-8 sequence becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace quillmere::common
