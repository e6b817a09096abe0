#pragma once
#include <string>

namespace quillmere::app {

// The full path of the running program's executable; empty when the system does not tell.
std::string own_executable_path();

}  // namespace quillmere::app
