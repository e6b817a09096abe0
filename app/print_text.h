#pragma once
// What the one-shot flags and the banner print: to standard output, flushed at once, since the program
// may end (or wait for the server) right after it.
#include <string_view>

namespace quillmere::app {

void print_text(std::string_view text);

}  // namespace quillmere::app
