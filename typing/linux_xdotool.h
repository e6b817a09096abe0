#pragma once
// Types a keystroke plan with the xdotool tool on an X11 desktop.
#include <string>
#include <vector>

#include "common/process.h"
#include "dispatch/keystroke_plan.h"
#include "typing/type_result.h"

namespace quillmere::typing {

// Per-character delay passed to `xdotool type`, in milliseconds.
inline constexpr int XDOTOOL_TYPE_DELAY_MS = 12;

// Escapes a title alternative for xdotool's search pattern.
std::string _escape_search_pattern(const std::string& alternative);

// Finds the window by the title alternatives (none: the focused window), activates it and runs the
// plan. Throws BackendError when a command cannot be started.
TypeResult _type_linux(const std::vector<std::string>& titles, const dispatch::KeystrokePlan& plan,
                       common::ProcessRunner& runner = common::system_process_runner());

}  // namespace quillmere::typing
