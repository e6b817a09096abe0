#pragma once
// From the settings alone: which windows count as a target, and the exact keystroke steps to type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillmere::dispatch {

struct PlanStep {
  enum class Kind { escape, select_all, type, sleep, enter };
  Kind kind;
  std::string text;      // type: the text to type
  double seconds = 0.0;  // sleep: the pause

  bool operator==(const PlanStep&) const = default;
};
using KeystrokePlan = std::vector<PlanStep>;

struct TargetOptions {
  bool escape_first = false;
  int after_escape_ms = 80;
  bool select_all = false;
  int first_char_delay_ms = 0;
  int enter_delay_ms = 0;
};

struct TargetMatch {
  std::vector<std::string> titles;
  std::vector<std::string> executables;
};

// "A|B|C" to the non-empty trimmed pieces in order; anything but a text gives no alternatives.
std::vector<std::string> _alternatives(const Json& value);

// A millisecond option of `raw`, clamped to 0..3000; `fallback` when missing or no whole number.
int _ms(const Json& raw, std::string_view key, int fallback);

TargetOptions target_options(std::string_view target, const Json& settings);

KeystrokePlan keystroke_plan(std::string_view target, std::string_view symbol, const Json& settings,
                             const std::optional<std::string>& exchange);

TargetMatch resolve_match(std::string_view target, const Json& settings);

// Whether the alternative occurs in the title as a whole word: letter case ignored, and the characters
// just before and just after it are no letters or digits (or are the title's ends). A side of the
// alternative that itself ends in a character that is no letter or digit has no such condition.
bool title_has_alternative(std::string_view title, std::string_view alternative);

bool window_matches(const std::optional<std::string>& title, const std::optional<std::string>& exe_path,
                    const std::vector<std::string>& titles, const std::vector<std::string>& executables);

// "type AAPL; sleep 0.35; enter": a readable form of a plan for tests and messages.
std::string describe_plan(const KeystrokePlan& plan);

}  // namespace quillmere::dispatch
