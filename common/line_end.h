#pragma once
// The line end of the text files the program writes: CR LF on Windows, LF elsewhere. Only this value
// differs by system, so the common code that forms the files is tested on Linux with either one.
#include <string_view>

namespace quillmere::common {

std::string_view native_line_end();

}  // namespace quillmere::common
