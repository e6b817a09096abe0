#pragma once
// The texts the program prints for the user (not the log): the banner and the start-failure messages.
#include <string>

#include "settings/log.h"
#include "settings/paths.h"

namespace quillmere::app {

std::string banner_text(int port, bool first_run, const settings::Paths& paths);
// Through the log's console echo, so that a console that takes nothing holds up neither the start nor
// Ctrl+C.
void _print_banner(int port, bool first_run, const settings::Paths& paths, settings::FileLog& console);

std::string already_running_message(int port);
std::string could_not_start_message(int port, const std::string& error, const std::string& config_path);

}  // namespace quillmere::app
