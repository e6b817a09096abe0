#pragma once
// The pieces of one log line: its form, its echo on the console and its append to the log file.
#include <ctime>
#include <string>
#include <string_view>

#include "common/append_file.h"

namespace quillmere::common {

// The local time as YYYY-MM-DD HH:MM:SS, one blank, and the message; with room for two more bytes.
std::string log_line(std::time_t when, std::string_view message);

// Writes the line and a line break to standard output and flushes. When that fails, once more with one
// "?" for every character outside ASCII (a console that cannot show them); then nothing more is tried.
void echo_to_console(std::string_view line);

// Appends the line and the line end to the file, creating it when missing, in one write (append_to_file).
// The line end goes onto the line in place and comes off again: with the room log_line leaves, no copy.
AppendOutcome append_log_line(const std::string& path, std::string& line, std::string_view line_end,
                              bool check_type = true);

// One "?" for every character outside ASCII.
std::string ascii_form(std::string_view line);

}  // namespace quillmere::common
