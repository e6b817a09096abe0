/*
 * Places the lock file in the config file's folder, or gives a bare relative name when that path
 * has no slash.
 */
#include "send/session_lock.h"

namespace quillmere::send {

std::string session_lock_path(const settings::Paths& paths) {
  const std::string& config = paths.CONFIG_PATH;
  const auto slash = config.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : config.substr(0, slash + 1);
  return folder + ".quillmere-connector.lock";
}

}  // namespace quillmere::send
