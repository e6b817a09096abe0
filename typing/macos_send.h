#pragma once
// The macOS typing entry: the event backend when it can load and the settings allow it, the script
// backend otherwise; and the send sequence that verifies focus before any keystroke goes out.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/process.h"
#include "dispatch/keystroke_plan.h"
#include "settings/log.h"
#include "typing/macos_backend.h"
#include "typing/macos_run_loop.h"
#include "typing/type_result.h"
#include "typing/typing_backend.h"

namespace quillmere::typing {

// Whether `macos_backend`, lower-cased, asks for the script backend.
bool _macos_applescript_chosen(const Json& settings);

// How the time between two polls passes; empty: the clock's sleep.
using PollPause = std::function<void(std::chrono::nanoseconds)>;

// Polls the backend's frontmost application until it is `name` (true) or the limit has passed (false).
// The frontmost application is asked at least once, also with a limit of zero.
bool _wait_front(MacOsBackend& backend, const std::string& name, std::chrono::nanoseconds limit,
                 std::chrono::nanoseconds poll, const common::Clock& clock, const PollPause& pause = {});

// What differs between Macs in how the send sequence brings the target forward.
struct MacOsActivation {
  // Since macOS 14 an activation that a process in the background asks for is a request the system
  // usually refuses, while LaunchServices (the `open` tool) still brings the application forward: there
  // `open` is tried first and activateWithOptions: second.
  bool open_first = false;
  PollPause pause;
};

// Whether activation is only a request on this Darwin release ("23.1.0" and later: macOS 14 and later).
bool activation_is_a_request(std::string_view darwin_release);

// Permission, search, activation with focus verification, the plan, and optionally the focus handed back.
TypeResult _type_macos_cgevent(MacOsBackend& backend, const std::vector<std::string>& alternatives,
                               const dispatch::KeystrokePlan& plan, const Json& settings, settings::Log& log,
                               const common::Clock& clock, const MacOsActivation& activation = {});

// What the macOS typing entry works with.
struct MacOsSendParts {
  MacOsInstanceSource instance;
  common::ProcessRunner& runner;
  settings::Log& log;
  const common::Clock& clock;
  MacOsActivation activation = {};
};

// The choice of backend, made afresh at every dispatch.
TypeResult _type_macos(const std::vector<std::string>& alternatives, const dispatch::KeystrokePlan& plan,
                       double focus_delay_s, const Json& settings, const MacOsSendParts& parts);

class MacOsTypingBackend final : public TypingBackend {
 public:
  // `run_loop`: the main run loop of this process (none: waits sleep, and the accept loop runs on the
  // calling thread); `darwin_release`: the system's release, which decides the order of activation.
  MacOsTypingBackend(MacOsInstanceSource instance, common::ProcessRunner& runner, settings::Log& log,
                     const common::Clock& clock, std::unique_ptr<MacOsMainRunLoop> run_loop = nullptr,
                     std::string_view darwin_release = "");

  TypeResult type(const TypingRequest& request, const Json& settings) override;
  // "macOS AppleScript" or "macOS CGEvent": the backend that `type` picks for these settings.
  std::string method_name(const Json& settings) override;
  // Whether the event backend can load; the macos_backend setting plays no part here.
  BackendStatus status() override;
  std::vector<std::string> start_warnings() override { return {}; }
  // Accessibility, Automation on the AppleScript route, and the targets' applications.
  std::unique_ptr<SetupProbe> setup_probe(const SetupPlace& place) override;
  // A notification of macOS's own, through osascript.
  void show_link_failure(const std::string& message) override;
  // On the main run loop's behalf: the accept loop gets a thread of its own.
  void run_accept_loop(const std::function<void()>& accept_loop) override;

  // Whether dispatches try `open` before activateWithOptions: on this system.
  bool opens_first() const { return parts_.activation.open_first; }

 private:
  std::unique_ptr<MacOsMainRunLoop> run_loop_;
  MacOsSendParts parts_;
};

}  // namespace quillmere::typing
