#pragma once
// Windows passes a child one command line, not an argument vector; the child's C runtime (or
// CommandLineToArgvW) splits it again. These give the text that splits back into exactly the arguments.
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::common {

// An argument that is empty or holds a blank or a tab is enclosed in double quotes; a double quote in
// it is preceded by a backslash, and backslashes right before such a quote, or before the closing
// quote, are doubled. Every other backslash stays as it is.
std::string quote_windows_argument(std::string_view argument);

// The arguments, each quoted as above, joined by single blanks.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace quillmere::common
