#pragma once
// --doctor: a checklist for a person. One line per check, with a plain ✓ or ✗ and, for ✗, the fix.
// It changes nothing, except that loading the settings creates the file when it is missing.
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "settings/paths.h"

namespace quillmere::app {

struct DoctorCheck {
  bool ok = false;
  std::string text;  // what was found
  std::string fix;   // what to do, for a failed check
};

// What the checks look at beyond the files, gathered by the caller.
struct DoctorSurroundings {
  std::string os_name;                       // the display, window and xdotool checks are the Linux path's
  std::optional<std::string> display;        // DISPLAY; nothing when unset or empty
  std::optional<std::string> port_variable;  // QUILLMERE_CONNECTOR_PORT; nothing when unset
  common::ProcessRunner& runner;             // runs xdotool
};

// In this order: settings file; port; then on the Linux path the display, the window manager, xdotool,
// and the window of each routed channel; then the DAS command port when the channel is enabled.
std::vector<DoctorCheck> doctor_checks(const settings::Paths& paths, const DoctorSurroundings& surroundings);

// "✓ <text>" or "✗ <text> — fix: <fix>", without a line break.
std::string doctor_line(const DoctorCheck& check);

// Prints the checklist and a last line that sums it up; 0 when every check passed, 1 otherwise.
int doctor(const settings::Paths& paths, const DoctorSurroundings& surroundings);

}  // namespace quillmere::app
