#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "settings/paths.h"

namespace quillmere::settings {

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const struct passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  // Without any home the files go to the current folder rather than to the file system's root.
  return ".";
}

}  // namespace quillmere::settings
