#include "settings/paths.h"

namespace quillmere::settings {

std::string CONFIG_PATH() { return home_directory() + "/.quillmere-connector.json"; }
std::string LOG_PATH() { return home_directory() + "/.quillmere-connector.log"; }

}  // namespace quillmere::settings
