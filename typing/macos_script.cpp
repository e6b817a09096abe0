#include "typing/macos_script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>

#include "common/build_info.h"
#include "common/log_safe.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "common/whole_number.h"
#include "dispatch/lower_case.h"
#include "typing/fractional_seconds.h"

namespace quillmere::typing {
namespace {

constexpr double MIN_ACTIVATION_PAUSE_S = 0.15;
// Long enough for the user to answer the system's permission prompt, which keeps osascript waiting;
// bounded because the dispatch holds the typing turn meanwhile, and a hung System Events must not
// hold every later click with it. An answer given after the child was ended still counts next time.
constexpr std::chrono::milliseconds OSASCRIPT_LIMIT{30000};

constexpr std::string_view PACKAGED_HOLDER = "Quillmere Connector";
constexpr std::string_view PACKAGED_HINT = "(or click + and pick /Applications/Quillmere Connector.app)";
// A development run gets its permissions through the program that started it.
constexpr std::string_view DEVELOPMENT_HOLDER = "the app you started the connector from (Terminal, iTerm...)";
constexpr std::string_view DEVELOPMENT_HINT = "(or click + and pick it)";

// "%.3f" without the C locale's say over the decimal point.
std::string three_decimals(double seconds) {
  std::array<char, 64> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) return "0.000";
  return std::string(buffer.data(), result.ptr);
}

std::string error_text_of(const common::ProcessResult& result) {
  return std::string(common::strip_white_space(common::utf8_with_replacement(result.err)));
}

common::ProcessResult run_osascript(common::ProcessRunner& runner, const std::string& script) {
  common::ProcessResult result = runner.run({"osascript", "-e", script}, OSASCRIPT_LIMIT);
  if (!result.started) throw BackendError(result.error);
  return result;
}

// What the log line shows of a failed child: its own error text, or, when it was ended for taking too
// long, why.
std::string failure_text_of(const common::ProcessResult& result) {
  if (result.timed_out) {
    return "osascript did not finish within " + std::to_string(OSASCRIPT_LIMIT.count() / 1000) + " s";
  }
  return error_text_of(result);
}

}  // namespace

std::string _as_quote(std::string_view text) {
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string quoted = "\"";
  for (char c : doubled) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

// AppleScript's half of dispatch::title_has_alternative: an alternative counts only where the characters
// beside it are no letters or digits (or the ends of the name); a side of the alternative that itself
// ends in such a character has no condition. A letter is an ASCII letter or digit, with or without
// diacritics, or any other character beyond ASCII except the usual punctuation and spaces: a doubt
// counts as a letter, which makes a name match less, never more.
constexpr std::string_view WHOLE_WORD_HANDLERS =
    "on word_char(c)\n"
    "  ignoring diacriticals\n"
    "    if c is in \"abcdefghijklmnopqrstuvwxyz0123456789\" then return true\n"
    "  end ignoring\n"
    "  set n to id of c\n"
    "  if class of n is list then set n to item 1 of n\n"
    "  return n > 127 and n is not in {160, 171, 183, 187, 8194, 8195, 8201, 8211, 8212, 8216, 8217, 8220, 8221, "
    "8226, 8230, 12288}\n"
    "end word_char\n"
    "on whole_word(t, w)\n"
    "  if t is missing value then return false\n"
    "  set t to t as text\n"
    "  set tl to length of t\n"
    "  set wl to length of w\n"
    "  if wl is 0 then return false\n"
    "  set guard_front to word_char(character 1 of w)\n"
    "  set guard_back to word_char(character wl of w)\n"
    "  repeat with i from 1 to (tl - wl + 1)\n"
    "    if (text i thru (i + wl - 1) of t) is w then\n"
    "      set alone to true\n"
    "      if guard_front and i > 1 then\n"
    "        if word_char(character (i - 1) of t) then set alone to false\n"
    "      end if\n"
    "      if guard_back and (i + wl - 1) < tl then\n"
    "        if word_char(character (i + wl) of t) then set alone to false\n"
    "      end if\n"
    "      if alone then return true\n"
    "    end if\n"
    "  end repeat\n"
    "  return false\n"
    "end whole_word\n";

// The search shared by the activation script and the doctor's look: the alternatives in their order,
// and for each the processes whose name or displayed name holds it as a whole word; the first decides.
std::string matching_script(const std::vector<std::string>& alternatives, std::string_view on_none,
                            std::string_view with_match) {
  std::string names = "{";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    if (i > 0) names += ", ";
    names += _as_quote(alternatives[i]);
  }
  names += "}";
  return std::string(WHOLE_WORD_HANDLERS) +
         "tell application \"System Events\"\n"
         "  set matched to missing value\n"
         "  repeat with n in " +
         names +
         "\n"
         "    repeat with p in (every process whose name contains (n as text) or displayed name contains (n as text))\n"
         "      if my whole_word(name of p, n as text) or my whole_word(displayed name of p, n as text) then\n"
         "        set matched to contents of p\n"
         "        exit repeat\n"
         "      end if\n"
         "    end repeat\n"
         "    if matched is not missing value then exit repeat\n"
         "  end repeat\n"
         "  if matched is missing value then " +
         std::string(on_none) + "\n  " + std::string(with_match) + "\nend tell";
}

}  // namespace

std::string macos_activate_script(const std::vector<std::string>& alternatives) {
  return matching_script(alternatives, "error \"no running app matches\" number -1728",
                         "set frontmost of matched to true\n  return unix id of matched");
}

std::string macos_find_script(const std::vector<std::string>& alternatives) {
  return matching_script(alternatives, "return \"\"", "return name of matched");
}

namespace {

// The script line of one plan step, with its line feed.
std::string step_line(const dispatch::PlanStep& step) {
  using Kind = dispatch::PlanStep::Kind;
  switch (step.kind) {
    case Kind::escape:
      return "  key code 53\n";
    case Kind::select_all:
      return "  keystroke \"a\" using command down\n";
    case Kind::type:
      return "  keystroke " + _as_quote(step.text) + "\n";
    case Kind::sleep:
      return "  delay " + three_decimals(step.seconds) + "\n";
    case Kind::enter:
      return "  key code 36\n";
  }
  return "";
}

// How often and how long the guarded script looks for its process in front before the first key.
constexpr int FRONT_TRIES = 20;
constexpr std::string_view FRONT_TRY_PAUSE = "0.050";

}  // namespace

std::string macos_keys_script(const dispatch::KeystrokePlan& plan) {
  std::string script = "tell application \"System Events\"\n";
  for (const dispatch::PlanStep& step : plan) script += step_line(step);
  script += "end tell";
  return script;
}

std::string macos_guarded_keys_script(const dispatch::KeystrokePlan& plan, long long process_id) {
  const std::string fail = "error \"" + std::string(MACOS_NOT_IN_FRONT) + "\" number 9001";
  // A process that has gone, or any other failure of the question, counts as not in front; only a refused
  // Automation permission is passed on, so that its advice is given.
  std::string script =
      "on target_in_front()\n"
      "  try\n"
      "    tell application \"System Events\"\n"
      "      return frontmost of (first process whose unix id is " +
      std::to_string(process_id) +
      ")\n"
      "    end tell\n"
      "  on error error_text number error_number\n"
      "    if error_number is -1743 then error error_text number error_number\n"
      "    return false\n"
      "  end try\n"
      "end target_in_front\n"
      "tell application \"System Events\"\n"
      "  set tries to 0\n"
      "  repeat until my target_in_front()\n"
      "    set tries to tries + 1\n"
      "    if tries > " +
      std::to_string(FRONT_TRIES) + " then " + fail +
      "\n"
      "    delay " +
      std::string(FRONT_TRY_PAUSE) +
      "\n"
      "  end repeat\n";
  // The wait has just looked; after any step, a pause included, the next key looks again.
  bool just_looked = true;
  for (const dispatch::PlanStep& step : plan) {
    if (step.kind != dispatch::PlanStep::Kind::sleep && !just_looked) {
      script += "  if not my target_in_front() then " + fail + "\n";
    }
    script += step_line(step);
    just_looked = false;
  }
  script += "end tell";
  return script;
}

std::string _macos_reason(std::string_view error_text, std::string_view default_reason) {
  const std::string text = dispatch::lower_case(error_text);
  const auto contains = [&text](std::string_view marker) { return text.find(marker) != std::string::npos; };
  if (contains("-1743") || contains("not authorized to send apple events")) return "automation_denied";
  for (std::string_view marker : {"not allowed", "1002", "-1719", "-25211", "assistive"}) {
    if (contains(marker)) return "accessibility_denied";
  }
  return std::string(default_reason);
}

PermissionHolder macos_permission_holder(bool packaged) {
  if (packaged) return {std::string(PACKAGED_HOLDER), std::string(PACKAGED_HINT)};
  return {std::string(DEVELOPMENT_HOLDER), std::string(DEVELOPMENT_HINT)};
}

std::string macos_permission_help(std::string_view reason, bool packaged) {
  const auto [holder, hint] = macos_permission_holder(packaged);
  const std::string opening = reason == "automation_denied"
                                  ? "macOS blocked the keystroke (Automation: System Events is off)."
                                  : "macOS blocked the keystroke (Accessibility is off).";
  const std::string steps[] = {
      "System Settings > Privacy & Security > Accessibility: turn on " + holder + " " + hint + ".",
      "System Settings > Privacy & Security > Automation > " + holder + ": turn on System Events.",
      "Quit " + holder + " and open it again, then send the test again.",
  };
  std::string help = opening;
  int number = 1;
  for (const std::string& step : steps) help += " " + std::to_string(number++) + ") " + step;
  return help;
}

std::string macos_permission_help(std::string_view reason) {
  return macos_permission_help(reason, common::IS_FROZEN);
}

TypeResult _fail(settings::Log& log, std::string_view error_text, std::string_view default_reason) {
  std::string reason = _macos_reason(error_text, default_reason);
  if (reason != default_reason) log.log(macos_permission_help(reason));
  return {false, std::move(reason)};
}

TypeResult _type_macos_applescript(const std::vector<std::string>& alternatives, const dispatch::KeystrokePlan& plan,
                                   double focus_delay_s, common::ProcessRunner& runner, settings::Log& log,
                                   const common::Clock& clock) {
  std::string keys_script;
  if (alternatives.empty()) {
    keys_script = macos_keys_script(plan);
  } else {
    common::ProcessResult activated = run_osascript(runner, macos_activate_script(alternatives));
    if (activated.timed_out || activated.exit_status != 0) {
      const std::string error = failure_text_of(activated);
      log.log("macOS activate failed: " + common::log_safe(error, common::LOG_DETAIL_MAX));
      // Not in front in time; whether a matching application runs at all is not known.
      if (activated.timed_out) return {false, "focus_timeout"};
      return _fail(log, error, "window_not_found");
    }
    // The keys are sent only while the activated process is in front, so its id is needed.
    const std::string answer(common::strip_white_space(common::utf8_with_replacement(activated.out)));
    const std::optional<long long> process_id = common::parse_whole_number_text(answer);
    if (!process_id || *process_id <= 0) {
      log.log("macOS activate failed: no process id in osascript's answer " +
              common::quoted_capped(answer, common::LOG_DETAIL_MAX) + " \u2014 not typing");
      return {false, "focus_timeout"};
    }
    keys_script = macos_guarded_keys_script(plan, *process_id);
    clock.sleep_for(from_seconds(std::max(MIN_ACTIVATION_PAUSE_S, focus_delay_s)));
  }
  common::ProcessResult typed = run_osascript(runner, keys_script);
  if (typed.timed_out || typed.exit_status != 0) {
    const std::string error = failure_text_of(typed);
    log.log("macOS keystroke failed: " + common::log_safe(error, common::LOG_DETAIL_MAX));
    // Checked first: the script's own text may stand at offsets that look like a permission marker.
    if (!typed.timed_out && error.find(MACOS_NOT_IN_FRONT) != std::string::npos) return {false, "focus_timeout"};
    return _fail(log, error, "typing_failed");
  }
  return {true, ""};
}

}  // namespace quillmere::typing
