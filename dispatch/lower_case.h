#pragma once
// Lower-casing for case-insensitive title and executable-name matching, by the Unicode Character
// Database's simple lower-case mapping (generated at build time), for letters of any script. Capital I with
// dot above becomes "i" and a combining dot, as in the full mapping; characters without a lower-case form
// and bytes that are not UTF-8 stay as they are.
#include <string>
#include <string_view>

namespace quillmere::dispatch {

std::string lower_case(std::string_view text);

}  // namespace quillmere::dispatch
