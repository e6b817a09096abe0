#pragma once
#include <string>

namespace quillmere::app {

// The dotted version of the C runtime the program runs on.
std::string runtime_version();

}  // namespace quillmere::app
