#pragma once
// Types a keystroke plan with the xdotool tool on an X11 desktop.
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/process.h"
#include "dispatch/keystroke_plan.h"
#include "settings/log.h"
#include "typing/linux_notice.h"
#include "typing/type_result.h"
#include "typing/typing_backend.h"

namespace quillmere::typing {

// Per-character delay passed to `xdotool type`, in milliseconds.
inline constexpr int XDOTOOL_TYPE_DELAY_MS = 12;

// Escapes a title alternative for xdotool's search pattern.
std::string _escape_search_pattern(const std::string& alternative);

// Finds the window by the title alternatives (none: the focused window), activates it and runs the
// plan. Throws BackendError when a command cannot be started.
TypeResult _type_linux(const std::vector<std::string>& titles, const dispatch::KeystrokePlan& plan,
                       common::ProcessRunner& runner, settings::Log& log, const common::Clock& clock);

// The backend of Linux and of every system that is neither Windows nor macOS.
class XdotoolBackend final : public TypingBackend {
 public:
  XdotoolBackend(common::ProcessRunner& runner, settings::Log& log, const common::Clock& clock)
      : runner_(runner), log_(log), clock_(clock) {}

  // Without a window to activate, the user needs a moment to have the intended window focused: the
  // focus delay comes first, also when the tool then turns out to be missing.
  TypeResult type(const TypingRequest& request, const Json& settings) override;
  std::string method_name(const Json& settings) override;
  // Ready when xdotool is on the search path.
  BackendStatus status() override;
  std::vector<std::string> start_warnings() override;
  std::unique_ptr<SetupProbe> setup_probe(const SetupPlace& place) override;
  void show_link_failure(const std::string& message) override { show_desktop_notice(message, runner_, log_); }

 private:
  common::ProcessRunner& runner_;
  settings::Log& log_;
  const common::Clock& clock_;
};

}  // namespace quillmere::typing
