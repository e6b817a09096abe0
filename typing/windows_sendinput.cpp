#include "typing/windows_sendinput.h"

#include <chrono>
#include <optional>

#include "common/log_safe.h"
#include "common/quoted.h"
#include "common/utf16.h"
#include "common/utf8.h"
#include "typing/focus_settings.h"
#include "typing/focus_wait.h"
#include "typing/fractional_seconds.h"
#include "typing/windows_setup.h"
#include "typing/windows_targets.h"

namespace quillmere::typing {
namespace {

using dispatch::PlanStep;

constexpr std::uint16_t SHIFT_BIT = 0x100;

void press(std::vector<KeyEvent>& events, std::uint16_t key) { events.push_back({key, false}); }
void release(std::vector<KeyEvent>& events, std::uint16_t key) { events.push_back({key, true}); }

std::optional<std::vector<KeyEvent>> text_events(const WindowsApi& api, const std::string& text,
                                                 std::string* unmappable) {
  std::vector<KeyEvent> events;
  bool shift_down = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::int32_t code_point = common::next_code_point(text, pos);
    // VkKeyScanW takes one UTF-16 unit: a character beyond it has no key of its own.
    std::uint16_t scan = NO_KEY_FOR_CHARACTER;
    if (code_point >= 0 && code_point <= 0xFFFF) {
      scan = static_cast<std::uint16_t>(api.vk_key_scan(static_cast<char16_t>(code_point)));
    } else if (code_point < 0) {
      scan = static_cast<std::uint16_t>(api.vk_key_scan(u'\uFFFD'));
    }
    if (scan == NO_KEY_FOR_CHARACTER) {
      if (unmappable != nullptr) *unmappable = text.substr(start, pos - start);
      return std::nullopt;
    }
    const auto key = static_cast<std::uint16_t>(scan & 0xFFU);
    const bool needs_shift = (scan & SHIFT_BIT) != 0;
    if (needs_shift != shift_down) {
      if (needs_shift) {
        press(events, VK_SHIFT_KEY);
      } else {
        release(events, VK_SHIFT_KEY);
      }
      shift_down = needs_shift;
    }
    press(events, key);
    release(events, key);
  }
  if (shift_down) release(events, VK_SHIFT_KEY);
  return events;
}

// The system hands the foreground only to a thread that shares input with the one that has it. Nothing
// here waits for an application that has stopped responding, which would hold the dispatch, and with it
// every later one's typing turn, for ever: restoring and raising are requests that do not wait for the
// target's thread, and input is shared only with a foreground window that still answers (with a hung
// one, the foreground change waits for it). Without shared input the system may refuse the change,
// which the wait for the foreground then reports.
void raise_window(const WindowsApi& api, WindowHandle target) {
  const WindowHandle foreground = api.get_foreground_window();
  const bool share_input = foreground != 0 && api.answers_within(foreground, FOREGROUND_ANSWER_MS);
  const std::uint32_t own_thread = api.get_current_thread_id();
  const std::uint32_t foreground_thread = share_input ? api.get_window_thread_process_id(foreground, nullptr) : 0;
  if (share_input) api.attach_thread_input(own_thread, foreground_thread, true);
  api.show_window_async(target, SW_RESTORE_COMMAND);
  api.set_foreground_window(target);
  api.bring_window_to_top_async(target);
  if (share_input) api.attach_thread_input(own_thread, foreground_thread, false);
}

// Looks only while the deadline lies ahead: a limit of 0 never looks.
bool became_foreground(const WindowsApi& api, const common::Clock& clock, WindowHandle target,
                       const FocusSettings& focus) {
  return wait_until_in_front(
      clock, focus, [&] { return std::optional<bool>(api.get_foreground_window() == target); },
      [&](std::chrono::nanoseconds pause) { clock.sleep_for(pause); });
}

bool holds_foreground(const WindowsApi& api, const common::Clock& clock, WindowHandle target,
                      const FocusSettings& focus) {
  if (api.get_foreground_window() == target) return true;
  raise_window(api, target);
  return became_foreground(api, clock, target, focus);
}

// Keys for a window that runs above the connector would vanish without a trace: say why, send none.
bool reachable(const WindowsApi& api, settings::Log& log, WindowHandle window) {
  if (_window_reach(api, window) != WindowReach::above_us) return true;
  log.log("window " + std::to_string(window) +
          " belongs to an application that runs as administrator \u2014 start the connector as administrator "
          "too; not typing");
  return false;
}

}  // namespace

std::optional<std::vector<KeyEvent>> _step_events(const WindowsApi& api, const PlanStep& step,
                                                  std::string* unmappable) {
  std::vector<KeyEvent> events;
  switch (step.kind) {
    case PlanStep::Kind::escape:
      press(events, VK_ESCAPE_KEY);
      release(events, VK_ESCAPE_KEY);
      break;
    case PlanStep::Kind::select_all:
      press(events, VK_CONTROL_KEY);
      press(events, VK_A_KEY);
      release(events, VK_A_KEY);
      release(events, VK_CONTROL_KEY);
      break;
    case PlanStep::Kind::type:
      return text_events(api, step.text, unmappable);
    case PlanStep::Kind::enter:
      press(events, VK_RETURN_KEY);
      release(events, VK_RETURN_KEY);
      break;
    case PlanStep::Kind::sleep:
      break;
  }
  return events;
}

TypeResult _type_windows(const WindowsApi& api, const common::Clock& clock, settings::Log& log,
                         const std::vector<std::string>& titles, const std::vector<std::string>& executables,
                         const dispatch::KeystrokePlan& plan, const Json& settings) {
  // Without alternatives the keys go to whichever window has the focus, untouched; it is only asked
  // whether it can receive them.
  const bool has_target = !titles.empty() || !executables.empty();
  const FocusSettings focus = focus_settings(settings);
  WindowHandle previous = 0;
  WindowHandle target_window = 0;
  if (has_target) {
    previous = api.get_foreground_window();
    std::optional<WindowHandle> target = _find_target_window(api, titles, executables);
    if (!target) {
      log.log("no visible window matching " + common::quoted_capped(titles) + " / " + common::quoted_capped(executables) +
              " -- not typing");
      return {false, "window_not_found"};
    }
    if (!reachable(api, log, *target)) return {false, "input_blocked"};
    target_window = *target;
    raise_window(api, *target);
    // Keys sent before the window really has the foreground would reach another application.
    if (!became_foreground(api, clock, *target, focus)) {
      log.log("window " + std::to_string(*target) + " never became foreground \u2014 not typing");
      return {false, "focus_timeout"};
    }
  } else if (const WindowHandle focused = api.get_foreground_window(); focused != 0 && !reachable(api, log, focused)) {
    return {false, "input_blocked"};
  }

  for (const PlanStep& step : plan) {
    if (step.kind == PlanStep::Kind::sleep) {
      if (step.seconds > 0) clock.sleep_for(from_seconds(step.seconds));
      continue;
    }
    std::string unmappable;
    std::optional<std::vector<KeyEvent>> events = _step_events(api, step, &unmappable);
    if (!events) {
      log.log("unmappable char " + common::quoted(unmappable) + " in symbol -- aborting keystroke");
      return {false, "unmappable_char"};
    }
    if (events->empty()) continue;
    // A window that appears on its own (a console window opening late, a dialog) can take the
    // foreground between the check and the keys: bring the target back first, or send nothing more.
    if (has_target && !holds_foreground(api, clock, target_window, focus)) {
      log.log("window " + std::to_string(target_window) + " never became foreground \u2014 not typing");
      return {false, "focus_timeout"};
    }
    if (api.send_input(*events) < events->size()) return {false, "input_blocked"};
  }

  if (focus.return_focus && previous != 0) api.set_foreground_window(previous);
  return {true, ""};
}

TypeResult WindowsTypingBackend::type(const TypingRequest& request, const Json& settings) {
  return _type_windows(api_, clock_, log_, request.titles, request.executables, request.plan, settings);
}

std::string WindowsTypingBackend::method_name(const Json& /*settings*/) { return "Windows SendInput"; }

BackendStatus WindowsTypingBackend::status() { return {"windows-sendinput", true}; }

std::unique_ptr<SetupProbe> WindowsTypingBackend::setup_probe(const SetupPlace& place) {
  return windows_setup_probe(api_, place);
}

}  // namespace quillmere::typing
