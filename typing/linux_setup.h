#pragma once
// The Linux path's own checks: the X display, its window manager, xdotool, and the target windows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "typing/setup_probe.h"

namespace quillmere::typing {

// DISPLAY, or nothing when it is unset or empty.
std::optional<std::string> display_variable();

// What will make every dispatch fail: no DISPLAY, no xdotool.
std::vector<std::string> linux_start_warnings(const std::optional<std::string>& display, bool xdotool_found);

std::unique_ptr<SetupProbe> linux_setup_probe(common::ProcessRunner& runner, std::optional<std::string> display,
                                              const SetupPlace& place);

}  // namespace quillmere::typing
