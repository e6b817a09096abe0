#pragma once
#include <string_view>

namespace quillmere::common {

// Writes the line and a line break to standard output and flushes it; false when that failed. The
// console of the system gets the line in the form it shows best.
bool write_console_line(std::string_view line);

// The UTF-8 bytes of the line and a line break to standard output, flushed; false when that failed.
bool write_stdout_line(std::string_view line);

}  // namespace quillmere::common
