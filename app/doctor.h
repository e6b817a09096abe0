#pragma once
// --doctor: a checklist for a person. One line per check, with a plain ✓ or ✗ and, for ✗, the fix.
// It changes nothing, except that loading the settings creates the file when it is missing.
#include <optional>
#include <string>
#include <vector>

#include "app/protocol_registration.h"
#include "settings/paths.h"
#include "typing/setup_probe.h"
#include "typing/typing_backend.h"

namespace quillmere::app {

using DoctorCheck = typing::SetupCheck;

// What the checks look at beyond the files, gathered by the caller.
struct DoctorSurroundings {
  std::optional<std::string> port_variable;  // QUILLMERE_CONNECTOR_PORT; nothing when unset
  typing::TypingBackend& backend;            // makes the checks that belong to this system
  const RegistrationContext* registration = nullptr;  // for the quillmere:// line; none: no such line
};

// In this order: settings file; port; where quillmere:// links lead (Windows only); the typing backend's
// checks of this system; each routed channel (a name that is no target, or whether the backend finds its
// window now); the DAS command port when the channel is enabled.
std::vector<DoctorCheck> doctor_checks(const settings::Paths& paths, const DoctorSurroundings& surroundings);

// "✓ <text>" or "✗ <text> — fix: <fix>", without a line break.
std::string doctor_line(const DoctorCheck& check);

// Prints the checklist and a last line that sums it up; 0 when every check passed, 1 otherwise.
int doctor(const settings::Paths& paths, const DoctorSurroundings& surroundings);

}  // namespace quillmere::app
