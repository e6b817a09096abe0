#pragma once
#include <string_view>

namespace quillmere::settings {

// Writes one timestamped line to standard output and appends it to the log file. Never fails.
void log(std::string_view message);

}  // namespace quillmere::settings
