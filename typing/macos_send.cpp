#include "typing/macos_send.h"

#include <algorithm>

#include "common/log_safe.h"
#include "common/quoted.h"
#include "dispatch/lower_case.h"
#include "typing/focus_settings.h"
#include "typing/fractional_seconds.h"
#include "typing/macos_notification.h"
#include "typing/macos_script.h"
#include "typing/macos_setup.h"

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
                 std::chrono::nanoseconds poll, const common::Clock& clock, const PollPause& pause) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    // Asked before the deadline is looked at: a target that is already in front costs no sleep.
    if (backend.frontmost() == name) return true;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock.now());
    if (left.count() <= 0) return false;
    // A poll interval longer than the time left does not stretch the limit.
    const auto wait = std::min(poll, left);
    if (pause) {
      pause(wait);
    } else {
      clock.sleep_for(wait);
    }
  }
}

bool activation_is_a_request(std::string_view darwin_release) {
  constexpr int FIRST_REQUEST_ONLY_RELEASE = 23;  // Darwin 23 is macOS 14
  int major = 0;
  std::size_t digits = 0;
  while (digits < darwin_release.size() && digits < 4 && darwin_release[digits] >= '0' &&
         darwin_release[digits] <= '9') {
    major = major * 10 + (darwin_release[digits] - '0');
    ++digits;
  }
  return digits > 0 && major >= FIRST_REQUEST_ONLY_RELEASE;
}

namespace {

// Brings the found application to the front by the two ways there are, in the order this Mac honours
// best, and verifies it; false (with the log line said) when it never came.
bool bring_to_front(MacOsBackend& backend, const std::string& name, const FocusSettings& focus, settings::Log& log,
                    const common::Clock& clock, const MacOsActivation& activation) {
  const auto poll = from_milliseconds(focus.poll_ms);
  const auto limit = from_milliseconds(focus.limit_ms);
  const auto open_limit = from_milliseconds(std::max(focus.limit_ms, MIN_SECOND_WAIT_MS));
  const auto wait = [&](std::chrono::nanoseconds within) {
    return _wait_front(backend, name, within, poll, clock, activation.pause);
  };
  bool opened = false;
  if (activation.open_first) {
    // Already in front: no `open` child to wait for.
    if (wait(std::chrono::nanoseconds::zero())) return true;
    opened = backend.activate_via_open(name);
    if (opened && wait(open_limit)) return true;
    backend.activate(name);
    if (wait(limit)) return true;
  } else {
    backend.activate(name);
    if (wait(limit)) return true;
    opened = backend.activate_via_open(name);
    if (opened && wait(open_limit)) return true;
  }
  if (opened) {
    log.log(common::quoted_capped(name) + " never became frontmost \u2014 not typing");
  } else {
    log.log(common::quoted_capped(name) + " never became frontmost within " + std::to_string(focus.limit_ms) +
            " ms \u2014 not typing");
  }
  return false;
}

}  // namespace

TypeResult _type_macos_cgevent(MacOsBackend& backend, const std::vector<std::string>& alternatives,
                               const dispatch::KeystrokePlan& plan, const Json& settings, settings::Log& log,
                               const common::Clock& clock, const MacOsActivation& activation) {
  const FocusSettings focus = focus_settings(settings);

  if (!backend.trusted()) {
    log.log("Accessibility is not granted to this app \u2014 not typing "
            "(System Settings > Privacy & Security > Accessibility)");
    // macOS shows its own dialog, with a button that opens the right settings pane.
    backend.prompt_for_trust();
    return {false, "accessibility_denied"};
  }

  std::optional<std::string> previous;
  if (focus.return_focus) previous = backend.frontmost();

  std::optional<std::string> target;
  if (!alternatives.empty()) {
    target = backend.find_app(alternatives);
    if (!target || target->empty()) {
      log.log("no running app matches " + common::quoted_capped(alternatives) + " \u2014 not typing");
      return {false, "window_not_found"};
    }
    if (!bring_to_front(backend, *target, focus, log, clock, activation)) return {false, "focus_timeout"};
  }

  // The plan's pauses leave the user time to bring another application forward (the browser, say): the
  // keys after a pause go out only while the target is still in front. The pause turns the main run loop
  // where the wait for the front does, or the look after it would see the front as it was before.
  bool in_front_since_last_pause = true;
  using Kind = dispatch::PlanStep::Kind;
  for (const dispatch::PlanStep& step : plan) {
    if (step.kind == Kind::sleep) {
      const auto pause = from_seconds(step.seconds);
      if (target && activation.pause) {
        activation.pause(pause);
      } else {
        clock.sleep_for(pause);
      }
      in_front_since_last_pause = false;
      continue;
    }
    if (target && !in_front_since_last_pause) {
      if (backend.frontmost() != *target) {
        log.log(common::quoted_capped(*target) + " is no longer frontmost \u2014 not typing");
        return {false, "focus_timeout"};
      }
      in_front_since_last_pause = true;
    }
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
        break;  // taken above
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
      return _type_macos_cgevent(*backend, alternatives, plan, settings, parts.log, parts.clock, parts.activation);
    }
  }
  return _type_macos_applescript(alternatives, plan, focus_delay_s, parts.runner, parts.log, parts.clock);
}

MacOsTypingBackend::MacOsTypingBackend(MacOsInstanceSource instance, common::ProcessRunner& runner,
                                       settings::Log& log, const common::Clock& clock,
                                       std::unique_ptr<MacOsMainRunLoop> run_loop, std::string_view darwin_release)
    : run_loop_(std::move(run_loop)), parts_{std::move(instance), runner, log, clock} {
  parts_.activation.open_first = activation_is_a_request(darwin_release);
  if (run_loop_) {
    parts_.activation.pause = [loop = run_loop_.get(), &clock](std::chrono::nanoseconds interval) {
      loop->pass(interval, clock);
    };
  }
}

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

std::unique_ptr<SetupProbe> MacOsTypingBackend::setup_probe(const SetupPlace& place) {
  return macos_setup_probe(parts_.instance, parts_.runner, place);
}

void MacOsTypingBackend::show_link_failure(const std::string& message) {
  show_macos_notification(parts_.runner, message);
}

void MacOsTypingBackend::run_accept_loop(const std::function<void()>& accept_loop) {
  if (run_loop_) {
    run_loop_->run_beside(accept_loop);
  } else {
    accept_loop();
  }
}

}  // namespace quillmere::typing
