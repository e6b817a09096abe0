#include "typing/macos_send.h"

#include <algorithm>

#include "common/log_safe.h"
#include "common/quoted.h"
#include "dispatch/lower_case.h"
#include "typing/focus_settings.h"
#include "typing/fractional_seconds.h"
#include "typing/macos_script.h"

namespace quillmere::typing {
namespace {

constexpr long long MIN_SECOND_WAIT_MS = 300;

}  // namespace

bool _macos_applescript_chosen(const Json& settings) {
  auto found = settings.find("macos_backend");
  if (found == settings.end() || !found->is_string()) return false;
  return dispatch::lower_case(found->get<std::string>()) == "applescript";
}

bool _wait_front(MacOsBackend& backend, const std::string& name, std::chrono::nanoseconds limit,
                 std::chrono::nanoseconds poll, const common::Clock& clock) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    // Asked before the deadline is looked at: a target that is already in front costs no sleep.
    if (backend.frontmost() == name) return true;
    if (clock.now() >= deadline) return false;
    clock.sleep_for(poll);
  }
}

TypeResult _type_macos_cgevent(MacOsBackend& backend, const std::vector<std::string>& alternatives,
                               const dispatch::KeystrokePlan& plan, const Json& settings, settings::Log& log,
                               const common::Clock& clock) {
  const FocusSettings focus = focus_settings(settings);
  const auto poll = from_milliseconds(focus.poll_ms);
  const auto limit = from_milliseconds(focus.limit_ms);

  if (!backend.trusted()) {
    log.log("Accessibility is not granted to this app \u2014 not typing "
            "(System Settings > Privacy & Security > Accessibility)");
    return {false, "accessibility_denied"};
  }

  std::optional<std::string> previous;
  if (focus.return_focus) previous = backend.frontmost();

  if (!alternatives.empty()) {
    const std::optional<std::string> found = backend.find_app(alternatives);
    if (!found || found->empty()) {
      log.log("no running app matches " + common::quoted_capped(alternatives) + " \u2014 not typing");
      return {false, "window_not_found"};
    }
    const std::string& name = *found;
    backend.activate(name);
    if (!_wait_front(backend, name, limit, poll, clock)) {
      if (!backend.activate_via_open(name)) {
        log.log(common::quoted_capped(name) + " never became frontmost within " + std::to_string(focus.limit_ms) +
                " ms \u2014 not typing");
        return {false, "focus_timeout"};
      }
      const auto second_limit = from_milliseconds(std::max(focus.limit_ms, MIN_SECOND_WAIT_MS));
      if (!_wait_front(backend, name, second_limit, poll, clock)) {
        log.log(common::quoted_capped(name) + " never became frontmost \u2014 not typing");
        return {false, "focus_timeout"};
      }
    }
  }

  using Kind = dispatch::PlanStep::Kind;
  for (const dispatch::PlanStep& step : plan) {
    switch (step.kind) {
      case Kind::escape:
        backend.key(MacOsCgEventBackend::VK_ESCAPE);
        break;
      case Kind::select_all:
        backend.cmd_a();
        break;
      case Kind::type:
        if (!backend.type_text(step.text)) return {false, "accessibility_denied"};
        break;
      case Kind::sleep:
        clock.sleep_for(from_seconds(step.seconds));
        break;
      case Kind::enter:
        backend.key(MacOsCgEventBackend::VK_RETURN);
        break;
    }
  }

  if (focus.return_focus && previous && !previous->empty()) backend.activate(*previous);
  return {true, ""};
}

TypeResult _type_macos(const std::vector<std::string>& alternatives, const dispatch::KeystrokePlan& plan,
                       double focus_delay_s, const Json& settings, const MacOsSendParts& parts) {
  if (!_macos_applescript_chosen(settings)) {
    if (MacOsBackend* backend = parts.instance()) {
      return _type_macos_cgevent(*backend, alternatives, plan, settings, parts.log, parts.clock);
    }
  }
  return _type_macos_applescript(alternatives, plan, focus_delay_s, parts.runner, parts.log, parts.clock);
}

MacOsTypingBackend::MacOsTypingBackend(MacOsInstanceSource instance, common::ProcessRunner& runner,
                                       settings::Log& log, const common::Clock& clock)
    : parts_{std::move(instance), runner, log, clock} {}

TypeResult MacOsTypingBackend::type(const TypingRequest& request, const Json& settings) {
  return _type_macos(request.titles, request.plan, request.focus_delay_s, settings, parts_);
}

std::string MacOsTypingBackend::method_name(const Json& settings) {
  if (_macos_applescript_chosen(settings)) return "macOS AppleScript";
  return parts_.instance() != nullptr ? "macOS CGEvent" : "macOS AppleScript";
}

BackendStatus MacOsTypingBackend::status() {
  if (parts_.instance() != nullptr) return {"macos-cgevent", true};
  return {"macos-applescript", true};
}

}  // namespace quillmere::typing
