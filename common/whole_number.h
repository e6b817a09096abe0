#pragma once
// How a setting value is read as a whole number: integers as they are, other numbers truncated toward
// zero, true/false as 1/0, a text holding a decimal whole number as that number. Results saturate at
// the limits of long long, so callers can clamp huge values as they would any other.
#include <optional>
#include <string_view>

#include "common/json.h"

namespace quillmere::common {

std::optional<long long> read_whole_number(const Json& value);

// A decimal whole number with optional white space around it and an optional sign.
std::optional<long long> parse_whole_number_text(std::string_view text);

}  // namespace quillmere::common
