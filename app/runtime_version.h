#pragma once
#include <cstdint>
#include <string>

namespace quillmere::app {

// The dotted version of the C runtime the program runs on: glibc's on Linux, mingw-w64's on Windows, and
// on macOS libSystem's, the library that carries the C runtime there (as the system's loader reports it).
std::string runtime_version();

// A Mach-O library version, packed as the loader gives it (X in the upper 16 bits, then Y and Z in 8
// bits each), as "X.Y.Z".
std::string dotted_library_version(std::uint32_t packed);

}  // namespace quillmere::app
