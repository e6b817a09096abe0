#include "app/program_arguments.h"

namespace quillmere::app {

// The bytes as the system gave them: UTF-8 in any usual locale.
std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace quillmere::app
