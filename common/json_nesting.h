#pragma once
// Shape checks on JSON text before it is parsed. Nesting: the parsed value is later copied, written and
// destroyed by code that recurses once per level, on threads with small stacks. Members: an object keeps
// its members in order and a repeated name replaces the earlier one, so reading (and merging) an object
// takes time that grows with the square of its member count; a few megabytes could take many minutes.
#include <cstddef>
#include <string_view>

namespace quillmere::common {

// True when arrays and objects in the text nest deeper than max_depth. Exact for valid JSON; for any
// other text it never reads past the end and the parse that follows refuses it anyway.
bool json_nesting_exceeds(std::string_view text, int max_depth);

// True when one object in the text has more than max_members members. Exact for valid JSON; for any other
// text it never reads past the end.
bool json_object_members_exceed(std::string_view text, std::size_t max_members);

}  // namespace quillmere::common
