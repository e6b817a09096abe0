#pragma once
// The macOS typing entry: the event backend when it can load and the settings allow it, the script
// backend otherwise; and the send sequence that verifies focus before any keystroke goes out.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/process.h"
#include "dispatch/keystroke_plan.h"
#include "settings/log.h"
#include "typing/macos_backend.h"
#include "typing/type_result.h"
#include "typing/typing_backend.h"

namespace quillmere::typing {

// Where the send path gets the shared event backend: nothing when it cannot load.
using MacOsInstanceSource = std::function<MacOsBackend*()>;

// Whether `macos_backend`, lower-cased, asks for the script backend.
bool _macos_applescript_chosen(const Json& settings);

// Polls the backend's frontmost application until it is `name` (true) or the limit has passed (false).
// The frontmost application is asked at least once, also with a limit of zero.
bool _wait_front(MacOsBackend& backend, const std::string& name, std::chrono::nanoseconds limit,
                 std::chrono::nanoseconds poll, const common::Clock& clock);

// Permission, search, activation with focus verification, the plan, and optionally the focus handed back.
TypeResult _type_macos_cgevent(MacOsBackend& backend, const std::vector<std::string>& alternatives,
                               const dispatch::KeystrokePlan& plan, const Json& settings, settings::Log& log,
                               const common::Clock& clock);

// What the macOS typing entry works with.
struct MacOsSendParts {
  MacOsInstanceSource instance;
  common::ProcessRunner& runner;
  settings::Log& log;
  const common::Clock& clock;
};

// The choice of backend, made afresh at every dispatch.
TypeResult _type_macos(const std::vector<std::string>& alternatives, const dispatch::KeystrokePlan& plan,
                       double focus_delay_s, const Json& settings, const MacOsSendParts& parts);

class MacOsTypingBackend final : public TypingBackend {
 public:
  MacOsTypingBackend(MacOsInstanceSource instance, common::ProcessRunner& runner, settings::Log& log,
                     const common::Clock& clock);

  TypeResult type(const TypingRequest& request, const Json& settings) override;
  // "macOS AppleScript" or "macOS CGEvent": the backend that `type` picks for these settings.
  std::string method_name(const Json& settings) override;
  // Whether the event backend can load; the macos_backend setting plays no part here.
  BackendStatus status() override;
  std::vector<std::string> start_warnings() override { return {}; }
  std::unique_ptr<SetupProbe> setup_probe(const SetupPlace&) override { return std::make_unique<NothingToProbe>(); }

 private:
  MacOsSendParts parts_;
};

}  // namespace quillmere::typing
