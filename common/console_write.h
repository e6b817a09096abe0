#pragma once
#include <string_view>

namespace quillmere::common {

// Writes the line and a line break to standard output and flushes it; false when that failed.
bool write_console_line(std::string_view line);

}  // namespace quillmere::common
