#pragma once
// What --doctor and the start warnings ask of a typing backend: the checks that only the backend of this
// system knows how to make (a display and its tools on Linux, permissions on macOS, the keyboard layout
// on Windows), and whether a target's window can be found now.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "dispatch/keystroke_plan.h"

namespace quillmere::typing {

// One line of the doctor's checklist.
struct SetupCheck {
  bool ok = false;
  std::string text;  // what was found
  std::string fix;   // what to do, for a failed check
};

inline SetupCheck passed_check(std::string text) { return {true, std::move(text), ""}; }
inline SetupCheck failed_check(std::string text, std::string fix) {
  return {false, std::move(text), std::move(fix)};
}

// One doctor run's look at this system; it may keep what it learnt from one check for the next (a display
// that cannot be reached is not searched for windows).
class SetupProbe {
 public:
  virtual ~SetupProbe() = default;

  // What typing needs on this system, in the order they are shown.
  virtual std::vector<SetupCheck> system_checks() = 0;

  // Whether the target's window (on macOS: application) can be found now, and reached. `lead` opens the
  // check's text ("links on channel red go to tradingview"). Nothing when this system cannot look.
  virtual std::optional<SetupCheck> target_check(const std::string& lead, const std::string& target,
                                                 const dispatch::TargetMatch& match) = 0;
};

// Where the checks' fixes send the user, and the settings the checks run with.
struct SetupPlace {
  std::string config_path;         // CONFIG_PATH, as shown to the user
  const Json* settings = nullptr;  // the loaded settings (none: the defaults' choices)
};

// A probe that has nothing to check and cannot look for windows.
class NothingToProbe final : public SetupProbe {
 public:
  std::vector<SetupCheck> system_checks() override { return {}; }
  std::optional<SetupCheck> target_check(const std::string&, const std::string&,
                                         const dispatch::TargetMatch&) override {
    return std::nullopt;
  }
};

// The usual fix for a target whose window is not there.
std::string open_the_target_fix(const std::string& target, const std::string& config_path);

}  // namespace quillmere::typing
