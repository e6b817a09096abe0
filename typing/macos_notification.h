#pragma once
// A notification of macOS's own (Notification Center), shown through osascript: for a failed link that
// no terminal shows.
#include <chrono>
#include <string>
#include <vector>

#include "common/process.h"

namespace quillmere::typing {

// osascript's whole time: showing a notification takes a moment, and nothing here may wait on the user.
inline constexpr std::chrono::milliseconds NOTIFICATION_LIMIT{3000};

// The command line: the message travels as the script's last argument, never inside its source, so no
// character of it can change what the script does.
std::vector<std::string> macos_notification_argv(const std::string& message);

// Runs it with NOTIFICATION_LIMIT; whatever happens, it returns (and never throws).
void show_macos_notification(common::ProcessRunner& runner, const std::string& message);

}  // namespace quillmere::typing
