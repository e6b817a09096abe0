#pragma once
// Writes JSON in the program's two forms. Every character outside ASCII is written as a \uXXXX escape
// (a surrogate pair beyond U+FFFF), so the output is plain ASCII whatever the value holds.
#include <string>
#include <string_view>

#include "common/json.h"

namespace quillmere::common {

// One line, ", " between members and elements, ": " after each name. Used for websocket messages.
std::string to_json_line(const Json& value);

// Two blanks of indentation per level, one member or element per line; no line break at the end.
// Used for the settings file and the self-check report.
std::string to_json_indented(const Json& value);

// The text as one JSON string, in the same form, appended to out.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quillmere::common
