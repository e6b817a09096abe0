#pragma once
// Types a keystroke plan with the xdotool tool on an X11 desktop, into a window found and brought to the
// front through libX11 inside the process (or, without libX11, with xdotool too).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/process.h"
#include "dispatch/keystroke_plan.h"
#include "settings/log.h"
#include "typing/linux_notice.h"
#include "typing/type_result.h"
#include "typing/typing_backend.h"
#include "typing/x11_api.h"

namespace quillmere::typing {

// Per-character delay passed to `xdotool type`, in milliseconds.
inline constexpr int XDOTOOL_TYPE_DELAY_MS = 12;

// Escapes a title alternative for xdotool's search pattern.
std::string _escape_search_pattern(const std::string& alternative);

// The pattern xdotool searches titles with (a POSIX extended expression, letter case ignored): the escaped
// alternative, and on each side whose own end character is a letter or digit a guard that asks for a
// character that is none, or the end of the title, so that it matches whole words only.
std::string _search_pattern(const std::string& alternative);

// Finds the window by the title alternatives (none: the focused window), brings it to the front, waits
// until it holds the focus (focus_poll_ms, focus_timeout_ms of `settings`) and runs the plan. With `x11`,
// the window is found, raised and checked through libX11 inside the process, unless the display cannot
// be opened; otherwise with xdotool's search and activation. Throws BackendError when a command cannot be
// started.
TypeResult _type_linux(const std::vector<std::string>& titles, const dispatch::KeystrokePlan& plan,
                       common::ProcessRunner& runner, settings::Log& log, const common::Clock& clock,
                       const Json& settings = Json::object(), const X11Api* x11 = nullptr);

// The backend of Linux and of every system that is neither Windows nor macOS.
class XdotoolBackend final : public TypingBackend {
 public:
  using X11Loader = std::function<X11Load()>;

  // libX11 is loaded through `load_x11` when first needed.
  XdotoolBackend(common::ProcessRunner& runner, settings::Log& log, const common::Clock& clock,
                 X11Loader load_x11 = load_x11_api)
      : runner_(runner), log_(log), clock_(clock), load_x11_(std::move(load_x11)) {}

  // Without a window to activate, the user needs a moment to have the intended window focused: the
  // focus delay comes first, also when the tool then turns out to be missing.
  TypeResult type(const TypingRequest& request, const Json& settings) override;
  std::string method_name(const Json& settings) override;
  // Ready when xdotool is on the search path; the window search is "libx11" when libX11 loads and opens
  // the display, "xdotool" otherwise.
  BackendStatus status() override;
  std::vector<std::string> start_warnings() override;
  std::unique_ptr<SetupProbe> setup_probe(const SetupPlace& place) override;
  void show_link_failure(const std::string& message) override { show_desktop_notice(message, runner_, log_); }

 private:
  const X11Load& x11();

  common::ProcessRunner& runner_;
  settings::Log& log_;
  const common::Clock& clock_;
  X11Loader load_x11_;
  std::once_flag x11_once_;
  X11Load x11_;
};

}  // namespace quillmere::typing
