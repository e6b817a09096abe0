#pragma once
// The macOS checks of --doctor: the Accessibility permission, on the AppleScript route the Automation
// permission for System Events, and whether each target's application is running.
#include <chrono>
#include <memory>

#include "common/build_info.h"
#include "common/process.h"
#include "typing/macos_backend.h"
#include "typing/setup_probe.h"

namespace quillmere::typing {

// How long the doctor waits for System Events: its first use may wait on the user's answer to macOS's
// dialog that asks whether the connector may control it.
inline constexpr std::chrono::milliseconds SYSTEM_EVENTS_LIMIT{10000};

// The AppleScript that needs both permissions and changes nothing: the names of the front application's
// windows (reading a window is Accessibility, asking System Events is Automation).
inline constexpr const char* PERMISSIONS_PROBE_SCRIPT =
    "tell application \"System Events\" to get name of every window of (first process whose frontmost is true)";

// `packaged` chooses whom the fixes name (the packaged application, or the program it was started from).
std::unique_ptr<SetupProbe> macos_setup_probe(MacOsInstanceSource instance, common::ProcessRunner& runner,
                                              const SetupPlace& place, bool packaged = common::IS_FROZEN);

}  // namespace quillmere::typing
