/*
 * Builds the macOS part of the doctor's checklist: first the permissions typing needs, then
 * whether each target's application is running. system_checks has to run before target_check,
 * because it obtains the backend and, on the script route, puts one question to System Events
 * whose answer is kept for the later checks. A loaded event backend does the application search
 * even when the settings choose the script route. Without one the search goes through osascript,
 * and only after System Events answered the first question.
 */
#include "typing/macos_setup.h"

#include <optional>
#include <string>

#include "common/log_safe.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "typing/macos_script.h"
#include "typing/macos_send.h"

namespace quillmere::typing {
namespace {

// Replacement comes before stripping, so that stray bytes in a tool's output cannot upset the
// search for white space. Stripping matters for the name search too: osascript ends its output
// with a newline, and a lone newline must count as empty.
std::string trimmed(const std::string& bytes) {
  return std::string(common::strip_white_space(common::utf8_with_replacement(bytes)));
}

// What System Events answered to the permissions probe.
struct SystemEventsAnswer {
  // The two denials lie at different depths: automation_denied means System Events was never
  // reached, accessibility_denied that it was reached but could not read the windows. `said` stays
  // empty for answered and no_answer.
  enum class Kind { answered, automation_denied, accessibility_denied, no_answer, not_started, failed } kind;
  std::string said;  // the error text, or why osascript could not start
};

SystemEventsAnswer ask_system_events(common::ProcessRunner& runner) {
  const common::ProcessResult result = runner.run({"osascript", "-e", PERMISSIONS_PROBE_SCRIPT}, SYSTEM_EVENTS_LIMIT);
  using Kind = SystemEventsAnswer::Kind;
  // The order of these tests matters: an exit status means something only for a process that
  // started and ended by itself within the limit.
  if (!result.started) return {Kind::not_started, result.error};
  if (result.timed_out) return {Kind::no_answer, ""};
  if (result.exit_status == 0) return {Kind::answered, ""};
  const std::string error = trimmed(result.err);
  // Just two reason codes are told apart. Whatever else comes back, "typing_failed" included, ends
  // as failed with the error text kept for the user.
  const std::string reason = _macos_reason(error, "typing_failed");
  if (reason == "automation_denied") return {Kind::automation_denied, error};
  if (reason == "accessibility_denied") return {Kind::accessibility_denied, error};
  return {Kind::failed, error};
}

// Holds the runner by reference and the settings by pointer (inside its copy of SetupPlace), so
// both must outlive the probe.
class MacOsSetupProbe final : public SetupProbe {
 public:
  MacOsSetupProbe(MacOsInstanceSource instance, common::ProcessRunner& runner, SetupPlace place, bool packaged)
      : instance_(std::move(instance)), runner_(runner), place_(std::move(place)),
        holder_(macos_permission_holder(packaged)) {}

  std::vector<SetupCheck> system_checks() override {
    backend_ = instance_();
    // A null backend forces the script route whatever the settings say; without loaded settings,
    // only a missing backend leads there.
    script_route_ = backend_ == nullptr || (place_.settings != nullptr && _macos_applescript_chosen(*place_.settings));
    // The event route asks System Events nothing, so answer_ stays empty. target_check does not
    // need it then, since backend_ is set.
    if (!script_route_) return {trusted_check()};
    answer_ = ask_system_events(runner_);
    // Accessibility goes first and Automation second because the fix texts refer to each other by
    // place: "the Automation line below" here, "above" in target_check.
    return {script_accessibility_check(*answer_), automation_check(*answer_)};
  }

  std::optional<SetupCheck> target_check(const std::string& lead, const std::string& target,
                                         const dispatch::TargetMatch& match) override {
    // Without titles there is nothing to look for, so the check passes without a search.
    if (match.titles.empty()) return passed_check(lead + ", which types into whichever application is in front");
    std::optional<std::string> found;
    // The test is on backend_ and not on script_route_: a backend that loaded can search even if
    // the settings send the typing through AppleScript.
    if (backend_ != nullptr) {
      found = backend_->find_app(match.titles);
    } else {
      // An empty answer_ means system_checks has not run. After any answer but a full one the
      // search is skipped, which also spares another wait of up to 10 seconds for each target.
      if (!answer_ || answer_->kind != SystemEventsAnswer::Kind::answered) {
        return failed_check(lead + ": its application was not looked for, System Events cannot be asked",
                            "see the Automation line above");
      }
      const common::ProcessResult looked =
          runner_.run({"osascript", "-e", macos_find_script(match.titles)}, SYSTEM_EVENTS_LIMIT);
      if (!looked.started || looked.timed_out || looked.exit_status != 0) {
        return failed_check(lead + ": its application could not be looked for" +
                                (looked.timed_out ? std::string(", System Events did not answer in time")
                                                  : ": " + common::log_safe(trimmed(looked.err))),
                            "run quillmere-connector --doctor again");
      }
      const std::string name = trimmed(looked.out);
      // A script that succeeds but prints nothing has found no match, so `found` stays empty and
      // the check fails below.
      if (!name.empty()) found = name;
    }
    // find_app's result passes the same test, so an empty name counts as not running on either
    // path.
    if (found && !found->empty()) return passed_check(lead + ": its application " + common::quoted(*found) + " is running");
    return failed_check(lead + ": no running application matches " + common::quoted(match.titles),
                        "start the trading application, or set \"" + target + "\" in \"window_titles\" of " +
                            place_.config_path + " to a word of its application name (as its menu bar shows it)");
  }

 private:
  // The fix names the permission holder chosen by `packaged`, since that is the entry the user has
  // to look for in System Settings.
  std::string accessibility_fix() const {
    return "System Settings > Privacy & Security > Accessibility: turn on " + holder_.name + " " + holder_.hint +
           ", then quit " + holder_.name + " and open it again";
  }
  std::string automation_fix() const {
    return "System Settings > Privacy & Security > Automation > " + holder_.name + ": turn on System Events";
  }

  // Uses backend_ without a null test: it is called only when script_route_ is false, which
  // implies a loaded backend.
  SetupCheck trusted_check() const {
    if (backend_->trusted()) return passed_check("Accessibility is granted: the connector may post keystrokes");
    return failed_check("Accessibility is not granted, so nothing can be typed (every dispatch fails with "
                        "accessibility_denied)",
                        accessibility_fix());
  }

  SetupCheck script_accessibility_check(const SystemEventsAnswer& answer) const {
    using Kind = SystemEventsAnswer::Kind;
    if (answer.kind == Kind::answered) {
      return passed_check("Accessibility is granted: System Events may send keystrokes for the connector");
    }
    if (answer.kind == Kind::accessibility_denied) {
      return failed_check("Accessibility is not granted, so System Events sends no keystroke for the connector (" +
                              common::log_safe(answer.said) + ")",
                          accessibility_fix());
    }
    // The remaining kinds say nothing about Accessibility, so the line reports it as unchecked and
    // leaves the cause to the Automation line.
    return failed_check("Accessibility was not checked: System Events cannot be asked",
                        "see the Automation line below");
  }

  SetupCheck automation_check(const SystemEventsAnswer& answer) const {
    using Kind = SystemEventsAnswer::Kind;
    switch (answer.kind) {
      case Kind::answered:
      // A refused window read still proves that System Events took the request, so Automation
      // passes although Accessibility fails.
      case Kind::accessibility_denied:
        return passed_check("Automation is allowed: the connector may control System Events (the AppleScript "
                            "route)");
      case Kind::automation_denied:
        return failed_check("Automation is off: the connector may not control System Events, so the AppleScript "
                            "route types nothing (" + common::log_safe(answer.said) + ")",
                            automation_fix());
      case Kind::no_answer:
        return failed_check("System Events did not answer within " +
                                std::to_string(SYSTEM_EVENTS_LIMIT.count() / 1000) +
                                " s: macOS may be asking whether the connector may control it",
                            "answer macOS's dialog with OK (or " + automation_fix() +
                                "), then run quillmere-connector --doctor again");
      case Kind::not_started:
        return failed_check("osascript cannot be started (" + common::log_safe(answer.said) +
                                "), so the AppleScript route types nothing",
                            "start the connector as your own user in your desktop session");
      // Leaves the switch for the general message below, which carries the error text.
      case Kind::failed:
        break;
    }
    return failed_check("System Events could not be asked: " + common::log_safe(answer.said), automation_fix());
  }

  MacOsInstanceSource instance_;
  common::ProcessRunner& runner_;
  SetupPlace place_;
  PermissionHolder holder_;
  // Not owned. Null before system_checks, and afterwards when the event backend could not be had.
  MacOsBackend* backend_ = nullptr;
  bool script_route_ = false;
  // Set on the script route only, by system_checks.
  std::optional<SystemEventsAnswer> answer_;
};

}  // namespace

std::unique_ptr<SetupProbe> macos_setup_probe(MacOsInstanceSource instance, common::ProcessRunner& runner,
                                              const SetupPlace& place, bool packaged) {
  return std::make_unique<MacOsSetupProbe>(std::move(instance), runner, place, packaged);
}

}  // namespace quillmere::typing
