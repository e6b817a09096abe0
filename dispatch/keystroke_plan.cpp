// The keystroke options and plan of keystroke_plan.h; target matching is in target_match.cpp.
#include "dispatch/keystroke_plan.h"

#include <algorithm>

#include "common/float_text.h"
#include "common/json_member.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "common/whole_number.h"

namespace quillmere::dispatch {
namespace {

using common::json_member;
using common::read_whole_number;

// Largest pause a setting can ask for, in milliseconds; _ms cuts longer values down to it.
constexpr int MAX_DELAY_MS = 3000;

// Strict on type: a missing member, the number 1 or the string "true" all count as false.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// Dividing by 1000.0 keeps the fraction: 80 ms becomes 0.08 s, where whole-number division would
// give 0.
PlanStep sleep_ms(int ms) { return {PlanStep::Kind::sleep, "", ms / 1000.0}; }
PlanStep type_text(std::string text) { return {PlanStep::Kind::type, std::move(text), 0.0}; }

}  // namespace

// Splits at each bar, trims the pieces and drops empty ones, keeping order and duplicates: "a | |
// b" gives "a" and "b". A value that is not a string gives an empty list.
std::vector<std::string> _alternatives(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_string()) return out;
  std::string_view rest = value.get_ref<const std::string&>();
  while (true) {
    const std::size_t bar = rest.find('|');
    // Without a bar left, substr(0, npos) takes the whole rest, so the last piece is handled here
    // before the loop ends.
    const std::string_view piece = common::strip_white_space(rest.substr(0, bar));
    if (!piece.empty()) out.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

int _ms(const Json& raw, std::string_view key, int fallback) {
  const Json* member = json_member(raw, key);
  if (member == nullptr) return fallback;
  const std::optional<long long> number = read_whole_number(*member);
  if (!number) return fallback;
  // Clamped while still a long long, so a huge number cannot wrap when narrowed to int: -5 gives 0
  // and 9000 gives 3000.
  return static_cast<int>(std::clamp<long long>(*number, 0, MAX_DELAY_MS));
}

TargetOptions target_options(std::string_view target, const Json& settings) {
  // Static because raw below may refer to it; reading from an empty object gives every option its
  // default.
  static const Json EMPTY = Json::object();
  const Json* all = json_member(settings, "target_options");
  const Json* own = all != nullptr ? json_member(*all, target) : nullptr;
  const Json& raw = own != nullptr && own->is_object() ? *own : EMPTY;

  TargetOptions options;
  options.escape_first = is_true(json_member(raw, "escape_first"));
  options.after_escape_ms = _ms(raw, "after_escape_ms", 80);
  options.select_all = is_true(json_member(raw, "select_all"));
  options.first_char_delay_ms = _ms(raw, "first_char_delay_ms", 0);
  options.enter_delay_ms = _ms(raw, "enter_delay_ms", 0);
  return options;
}

KeystrokePlan keystroke_plan(std::string_view target, std::string_view symbol, const Json& settings,
                             const std::optional<std::string>& exchange) {
  const TargetOptions options = target_options(target, settings);
  std::string text(symbol);
  // Added before the text is split below, so with an exchange the first-character delay falls
  // after the exchange's first letter.
  if (target == "tradingview" && exchange && !exchange->empty()) text = *exchange + ":" + text;

  KeystrokePlan plan;
  if (options.escape_first) {
    plan.push_back({PlanStep::Kind::escape, "", 0.0});
    if (options.after_escape_ms != 0) plan.push_back(sleep_ms(options.after_escape_ms));
  }
  if (options.select_all) plan.push_back({PlanStep::Kind::select_all, "", 0.0});

  std::size_t first_end = 0;
  if (!text.empty()) common::next_code_point(text, first_end);
  // Splits after a whole code point, so a multi-byte character is never cut. With a delay of 150,
  // "AAPL" becomes type "A", sleep 0.15, type "APL"; text of one character or none stays a single
  // type step.
  if (options.first_char_delay_ms != 0 && first_end < text.size()) {
    plan.push_back(type_text(text.substr(0, first_end)));
    plan.push_back(sleep_ms(options.first_char_delay_ms));
    plan.push_back(type_text(text.substr(first_end)));
  } else {
    plan.push_back(type_text(text));
  }

  const Json* enter_after = json_member(settings, "enter_after_symbol");
  // Enter is on by default, unlike the is_true options: only a JSON false turns it off, while a
  // missing member, null or 0 keeps it.
  const bool enter = !(enter_after != nullptr && enter_after->is_boolean() && !enter_after->get<bool>());
  if (enter) {
    if (options.enter_delay_ms != 0) plan.push_back(sleep_ms(options.enter_delay_ms));
    plan.push_back({PlanStep::Kind::enter, "", 0.0});
  }
  return plan;
}

std::string describe_plan(const KeystrokePlan& plan) {
  std::string out;
  for (const PlanStep& step : plan) {
    // Every kind appends some text, so out is empty only before the first step and the separator
    // lands only between steps, as in "escape; type AAPL; enter".
    if (!out.empty()) out += "; ";
    switch (step.kind) {
      case PlanStep::Kind::escape: out += "escape"; break;
      case PlanStep::Kind::select_all: out += "select_all"; break;
      case PlanStep::Kind::type: out += "type " + step.text; break;
      case PlanStep::Kind::sleep: out += "sleep " + common::float_repr(step.seconds); break;
      case PlanStep::Kind::enter: out += "enter"; break;
    }
  }
  return out;
}

}  // namespace quillmere::dispatch
