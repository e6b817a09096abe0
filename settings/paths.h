#pragma once
// Where the program keeps its files. The texts are shown to the user exactly as formed here.
#include <string>

namespace quillmere::settings {

// HOME on POSIX systems (the password entry when it is unset), USERPROFILE on Windows.
std::string home_directory();

// The home directory followed by "/.quillmere-connector.json" (a forward slash on every system).
std::string CONFIG_PATH();
// The home directory followed by "/.quillmere-connector.log".
std::string LOG_PATH();

}  // namespace quillmere::settings
