/*
 * Forms the settings and log file paths by adding fixed names to a home folder.
 */
#include "settings/paths.h"

namespace quillmere::settings {

Paths paths_under(const std::string& home) {
  return {home, home + "/.quillmere-connector.json", home + "/.quillmere-connector.log"};
}

Paths paths_of_current_user() { return paths_under(home_directory()); }

}  // namespace quillmere::settings
