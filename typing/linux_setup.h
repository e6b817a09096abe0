#pragma once
// The Linux path's own checks: the X display, its window manager, xdotool, and the target windows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "typing/setup_probe.h"
#include "typing/x11_api.h"

namespace quillmere::typing {

// DISPLAY, or nothing when it is unset or empty.
std::optional<std::string> display_variable();

// How windows are found now: through libX11 inside the process, or, when libX11 cannot be loaded or cannot
// open the display, with xdotool's search.
struct WindowSearch {
  bool in_process = true;
  std::string why_not;  // why not in-process
};
WindowSearch window_search(const X11Load& x11, const std::optional<std::string>& display);

// What will make every dispatch fail (no DISPLAY, no xdotool), and a window search that has to fall back
// on xdotool.
std::vector<std::string> linux_start_warnings(const std::optional<std::string>& display, bool xdotool_found,
                                              const WindowSearch& search = {});

std::unique_ptr<SetupProbe> linux_setup_probe(common::ProcessRunner& runner,
                                              std::optional<std::string> display, const SetupPlace& place,
                                              const X11Load& x11);

}  // namespace quillmere::typing
