#pragma once
// The macOS script backend: two AppleScript texts run by the system's osascript tool, both addressed to
// System Events, one to bring the target application to the front and one to send the keystrokes.
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/process.h"
#include "dispatch/keystroke_plan.h"
#include "settings/log.h"
#include "typing/type_result.h"

namespace quillmere::typing {

// An AppleScript string literal: backslashes doubled, then double quotes escaped; nothing else changes.
std::string _as_quote(std::string_view text);

// Brings the first running process matching an alternative (alternatives outside, whole words) to the
// front and gives its process id as the script's result; with no match it fails with error number -1728.
std::string macos_activate_script(const std::vector<std::string>& alternatives);

// The same search, without activation: the script's result is the matching process's name, or "".
std::string macos_find_script(const std::vector<std::string>& alternatives);

// One line per plan step between the tell block's first and last lines.
std::string macos_keys_script(const dispatch::KeystrokePlan& plan);

// What the guarded keystroke script fails with when the target is not in front.
inline constexpr std::string_view MACOS_NOT_IN_FRONT = "the target application is not in front";

// The keystroke script for the process that the activation brought to the front: before its first key
// it waits up to a second for that process to be frontmost, and before every key it checks that it still
// is; otherwise it fails with MACOS_NOT_IN_FRONT and sends nothing more. Setting `frontmost` is only a
// request, which macOS may refuse or which another click may undo.
std::string macos_guarded_keys_script(const dispatch::KeystrokePlan& plan, long long process_id);

// automation_denied or accessibility_denied when the error text carries one of macOS's markers,
// otherwise the default.
std::string _macos_reason(std::string_view error_text, std::string_view default_reason);

// Who the permissions belong to, as the advice names it: the packaged application, or in a development
// run the program the connector was started from; and how to add it to a permission's list.
struct PermissionHolder {
  std::string name;
  std::string hint;
};
PermissionHolder macos_permission_holder(bool packaged);

// One line of advice for the user on granting the permissions; `packaged` names the packaged
// application, otherwise the program the connector was started from.
std::string macos_permission_help(std::string_view reason, bool packaged);
// The same for this build.
std::string macos_permission_help(std::string_view reason);

// The failure for an error text: logs the advice line when a permission is the reason.
TypeResult _fail(settings::Log& log, std::string_view error_text, std::string_view default_reason);

// Activates the target (when there are alternatives), pauses, then runs the keystroke script, guarded by
// the activated process when there are alternatives. Throws BackendError when osascript cannot be started.
TypeResult _type_macos_applescript(const std::vector<std::string>& alternatives, const dispatch::KeystrokePlan& plan,
                                   double focus_delay_s, common::ProcessRunner& runner, settings::Log& log,
                                   const common::Clock& clock);

}  // namespace quillmere::typing
