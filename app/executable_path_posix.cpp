#include <filesystem>
#include <system_error>

#include "app/executable_path.h"

namespace quillmere::app {

// Only the Windows registration needs the path; elsewhere /proc tells it where there is one.
std::string own_executable_path() {
  std::error_code failed;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", failed);
  return failed ? std::string() : path.string();
}

}  // namespace quillmere::app
