#pragma once
// A nesting check on JSON text before it is parsed: the parsed value is later copied, written and
// destroyed by code that recurses once per level, on threads with small stacks.
#include <string_view>

namespace quillmere::common {

// True when arrays and objects in the text nest deeper than max_depth. Exact for valid JSON; for any
// other text it never reads past the end and the parse that follows refuses it anyway.
bool json_nesting_exceeds(std::string_view text, int max_depth);

}  // namespace quillmere::common
