#pragma once
// Lower-casing for case-insensitive title and executable-name matching: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals; other characters and bytes that are not UTF-8 stay as they are.
#include <string>
#include <string_view>

namespace quillmere::dispatch {

std::string lower_case(std::string_view text);

}  // namespace quillmere::dispatch
