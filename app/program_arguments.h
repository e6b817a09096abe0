#pragma once
// The command line as UTF-8 texts, the program's name first.
#include <string>
#include <vector>

namespace quillmere::app {

// On Windows the C library's argv is in the ANSI code page, which cannot hold every character of a
// folder name or a link; the system's wide command line can, so it is read instead and argv is unused.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace quillmere::app
