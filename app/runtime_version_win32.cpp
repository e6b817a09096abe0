#include <_mingw.h>

#include "app/runtime_version.h"

namespace quillmere::app {

// The mingw-w64 runtime the program was linked with (statically, so it is the one it runs on).
std::string runtime_version() {
  return std::to_string(__MINGW64_VERSION_MAJOR) + "." + std::to_string(__MINGW64_VERSION_MINOR) + "." +
         std::to_string(__MINGW64_VERSION_BUGFIX);
}

}  // namespace quillmere::app
