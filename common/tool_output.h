#pragma once
// The text of what a system tool wrote into a pipe. On Windows a console tool such as reg writes in the
// console's code page (an OEM one such as 850, unless someone changed it), not in UTF-8, so a folder
// name with an accented letter comes out as other bytes than the program's own UTF-8 text of it.
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::common {

// The output read in each encoding the tool may have used, the likeliest first: the UTF-8 text when the
// bytes are valid UTF-8; otherwise (on Windows) the readings in the console's, the OEM and the ANSI code
// page, then the UTF-8 reading with each invalid sequence replaced by U+FFFD. Never empty.
std::vector<std::string> tool_output_readings(std::string_view bytes);

}  // namespace quillmere::common
