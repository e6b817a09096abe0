#pragma once
// Where the program keeps its files. Formed once at start and handed down; the texts are shown to the
// user exactly as formed here.
#include <string>

namespace quillmere::settings {

struct Paths {
  std::string home;
  std::string CONFIG_PATH;  // home + "/.quillmere-connector.json" (a forward slash on every system)
  std::string LOG_PATH;     // home + "/.quillmere-connector.log"
};

// The two files under the given home folder.
Paths paths_under(const std::string& home);

// The files under the current user's home: HOME on POSIX systems (the password entry when it is unset),
// the user profile folder on Windows.
Paths paths_of_current_user();

// The current user's home folder, as the system reports it.
std::string home_directory();

}  // namespace quillmere::settings
