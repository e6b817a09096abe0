#pragma once
// Types a keystroke plan on Windows: finds the target's top-level window by title or executable name,
// raises it, checks that it really is the foreground window before a single key goes out, sends each
// step's key events with one SendInput call, and can hand the foreground back afterwards.
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "dispatch/keystroke_plan.h"
#include "settings/log.h"
#include "typing/type_result.h"
#include "typing/typing_backend.h"
#include "typing/windows_api.h"

namespace quillmere::typing {

// How long the foreground window's thread may take to answer before the raise goes without sharing its
// input; a thread that handles its messages answers in well under a millisecond.
inline constexpr unsigned FOREGROUND_ANSWER_MS = 200;

// The key events of one step (none for a sleep), or nothing when a character of a type step has no
// key on the current layout; `unmappable` then holds that character.
std::optional<std::vector<KeyEvent>> _step_events(const WindowsApi& api, const dispatch::PlanStep& step,
                                                  std::string* unmappable = nullptr);

// Sends the plan to the target's window, or to the focused window when both lists are empty.
// `settings` may be any JSON value; what is not an object counts as empty.
TypeResult _type_windows(const WindowsApi& api, const common::Clock& clock, settings::Log& log,
                         const std::vector<std::string>& titles, const std::vector<std::string>& executables,
                         const dispatch::KeystrokePlan& plan, const Json& settings);

class WindowsTypingBackend final : public TypingBackend {
 public:
  WindowsTypingBackend(WindowsApi api, const common::Clock& clock, settings::Log& log)
      : api_(std::move(api)), clock_(clock), log_(log) {}

  TypeResult type(const TypingRequest& request, const Json& settings) override;
  std::string method_name(const Json& settings) override;
  BackendStatus status() override;
  std::vector<std::string> start_warnings() override { return {}; }
  std::unique_ptr<SetupProbe> setup_probe(const SetupPlace& place) override;

 private:
  WindowsApi api_;
  const common::Clock& clock_;
  settings::Log& log_;
};

}  // namespace quillmere::typing
