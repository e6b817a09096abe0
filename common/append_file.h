#pragma once
#include <string>
#include <string_view>

namespace quillmere::common {

// Opens the file for appending (creating it when missing), writes the bytes and closes it again.
// Failures are ignored: the log must never stop the program.
void append_to_file(const std::string& path, std::string_view bytes);

}  // namespace quillmere::common
