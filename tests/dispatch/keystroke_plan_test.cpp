/*
 * Checks how a target, a symbol and the settings become a list of keystroke steps, mostly by
 * comparing the plan's one-line text with a written-out string. The table tests go through
 * plan_text, which builds a plan and then describes it, and defaults_with supplies settings that
 * differ from the defaults in one place. One test compares the steps themselves and another
 * describes hand-made steps, so that planning and describing are also checked apart. The remaining
 * tests cover the options read for a target and the splitting of a text at its bars.
 */
#include <gtest/gtest.h>

#include "dispatch/keystroke_plan.h"
#include "settings/settings.h"

namespace quillmere::dispatch {
namespace {

using Pointer = Json::json_pointer;

// Chains keystroke_plan and describe_plan, so a mismatch in a table row can come from either of
// them. StepsCarryTheirValues looks at the first without the second, and EmptyPlanAndSleepForms at
// the second without the first.
std::string plan_text(std::string_view target, std::string_view symbol, const Json& settings,
                      const std::optional<std::string>& exchange = std::nullopt) {
  return describe_plan(keystroke_plan(target, symbol, settings, exchange));
}

// The default settings with one value replaced (or added) at a JSON pointer.
Json defaults_with(const std::string& pointer, Json value) {
  // A copy for this call alone, so a row's change cannot leak into the defaults that other rows
  // start from.
  Json settings = settings::DEFAULT_CONFIG();
  // Indexing a non-const Json by pointer creates a member that is not there yet, which is what
  // lets a row add an option as well as replace one.
  settings[Pointer(pointer)] = std::move(value);
  return settings;
}

// One row for each target with the default settings, then the exceptions. Only tradingview puts
// the exchange in front of the symbol; webull and das get the same plan with NASDAQ as without it.
// For webull a first-character delay of 150 ms splits AAPL into A, a 0.15 second sleep and APL. An
// unknown target is not an error: it gets the bare symbol and enter, as generic does.
TEST(KeystrokePlan, WorkedPlansFromTheDefaults) {
  struct Row {
    const char* target;
    std::optional<std::string> exchange;
    std::string_view expected;
  };
  const Row rows[] = {
      {"das", std::nullopt, "type AAPL; enter"},
      {"tws", std::nullopt, "type AAPL; enter"},
      {"webull", std::nullopt, "escape; sleep 0.08; type A; sleep 0.15; type APL; sleep 0.3; enter"},
      {"lightspeed", std::nullopt, "type AAPL; enter"},
      {"thinkorswim", std::nullopt, "select_all; type AAPL; sleep 0.15; enter"},
      {"tradingview", std::nullopt, "type AAPL; sleep 0.35; enter"},
      {"tradingview", "NASDAQ", "type NASDAQ:AAPL; sleep 0.35; enter"},
      {"fidelity", std::nullopt, "select_all; type AAPL; sleep 0.15; enter"},
      {"generic", std::nullopt, "type AAPL; enter"},
      {"webull", "NASDAQ", "escape; sleep 0.08; type A; sleep 0.15; type APL; sleep 0.3; enter"},
      {"das", "NASDAQ", "type AAPL; enter"},
      {"a target outside the eight", std::nullopt, "type AAPL; enter"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(plan_text(row.target, "AAPL", settings::DEFAULT_CONFIG(), row.exchange), row.expected)
        << "case: " << row.target << " " << row.exchange.value_or("");
  }
}

// Compares the plan as steps, not as text. Each expected step spells out kind, text and seconds: a
// sleep has an empty text, and a step that does not wait has 0.0 seconds. The delays are
// milliseconds in the settings but seconds here, so 80 becomes 0.08.
TEST(KeystrokePlan, StepsCarryTheirValues) {
  const KeystrokePlan plan = keystroke_plan("webull", "AAPL", settings::DEFAULT_CONFIG(), std::nullopt);
  const KeystrokePlan expected = {
      {PlanStep::Kind::escape, "", 0.0},   {PlanStep::Kind::sleep, "", 0.08}, {PlanStep::Kind::type, "A", 0.0},
      {PlanStep::Kind::sleep, "", 0.15},   {PlanStep::Kind::type, "APL", 0.0}, {PlanStep::Kind::sleep, "", 0.3},
      {PlanStep::Kind::enter, "", 0.0},
  };
  EXPECT_EQ(plan, expected);
}

// Each row bends one setting and shows what is left of the plan. Switches such as escape_first and
// select_all count only as a JSON true, so 1 and the text "true" leave them off. Delays are read
// more loosely: the text "250" gives 0.25 seconds and true gives one millisecond, while null, a
// list, an object or "250ms" gives no wait.
TEST(KeystrokePlan, FurtherCases) {
  struct Row {
    const char* name;
    // The whole settings rather than one target's options, so that a row can also pass an array or
    // an object that lacks target_options.
    Json settings;
    const char* target;
    const char* symbol;
    std::optional<std::string> exchange;
    std::string_view expected;
  };
  // Replaces the entire lightspeed object instead of merging into it. An option that a row does
  // not name therefore takes its fallback value, not the value from the default settings.
  const auto options = [](Json value) { return defaults_with("/target_options/lightspeed", std::move(value)); };
  // A delay of zero produces no sleep step at all, which is why after_escape_ms 0 goes straight
  // from escape to typing. Delays are held to 0 through 3000 ms and cut to whole milliseconds:
  // 5000 sleeps 3.0 seconds, -5 does not sleep and 150.9 sleeps 0.15. Turning enter_after_symbol
  // off drops the wait before enter too, so thinkorswim ends right after the typed symbol. When
  // webull has only escape_first, after_escape_ms still falls back to 80, and the other two delays
  // to 0.
  const Row rows[] = {
      {"webull with one character: no split", settings::DEFAULT_CONFIG(), "webull", "F", std::nullopt,
       "escape; sleep 0.08; type F; sleep 0.3; enter"},
      {"enter_after_symbol false", defaults_with("/enter_after_symbol", false), "thinkorswim", "AAPL",
       std::nullopt, "select_all; type AAPL"},
      {"enter_after_symbol false on webull", defaults_with("/enter_after_symbol", false), "webull", "AAPL",
       std::nullopt, "escape; sleep 0.08; type A; sleep 0.15; type APL"},
      {"escape with after_escape_ms 0", options({{"escape_first", true}, {"after_escape_ms", 0}}), "lightspeed",
       "AAPL", std::nullopt, "escape; type AAPL; enter"},
      {"after_escape_ms given", options({{"escape_first", true}, {"after_escape_ms", 1}}), "lightspeed", "AAPL",
       std::nullopt, "escape; sleep 0.001; type AAPL; enter"},
      {"enter_delay_ms 5000", options({{"enter_delay_ms", 5000}}), "lightspeed", "AAPL", std::nullopt,
       "type AAPL; sleep 3.0; enter"},
      {"enter_delay_ms -5", options({{"enter_delay_ms", -5}}), "lightspeed", "AAPL", std::nullopt,
       "type AAPL; enter"},
      {"enter_delay_ms the text 250", options({{"enter_delay_ms", "250"}}), "lightspeed", "AAPL", std::nullopt,
       "type AAPL; sleep 0.25; enter"},
      {"enter_delay_ms the text 250ms", options({{"enter_delay_ms", "250ms"}}), "lightspeed", "AAPL",
       std::nullopt, "type AAPL; enter"},
      {"enter_delay_ms null", options({{"enter_delay_ms", nullptr}}), "lightspeed", "AAPL", std::nullopt,
       "type AAPL; enter"},
      {"enter_delay_ms a list", options({{"enter_delay_ms", Json::array({250})}}), "lightspeed", "AAPL",
       std::nullopt, "type AAPL; enter"},
      {"enter_delay_ms an object", options({{"enter_delay_ms", Json{{"ms", 250}}}}), "lightspeed", "AAPL",
       std::nullopt, "type AAPL; enter"},
      {"enter_delay_ms 150.9", options({{"enter_delay_ms", 150.9}}), "lightspeed", "AAPL", std::nullopt,
       "type AAPL; sleep 0.15; enter"},
      {"enter_delay_ms true", options({{"enter_delay_ms", true}}), "lightspeed", "AAPL", std::nullopt,
       "type AAPL; sleep 0.001; enter"},
      {"escape_first the text true", options({{"escape_first", "true"}}), "lightspeed", "AAPL", std::nullopt,
       "type AAPL; enter"},
      {"escape_first 1", options({{"escape_first", 1}}), "lightspeed", "AAPL", std::nullopt, "type AAPL; enter"},
      {"select_all 1", options({{"select_all", 1}}), "lightspeed", "AAPL", std::nullopt, "type AAPL; enter"},
      {"every step", options({{"escape_first", true}, {"after_escape_ms", 20}, {"select_all", true},
                              {"first_char_delay_ms", 30}, {"enter_delay_ms", 40}}),
       "lightspeed", "MSFT", std::nullopt, "escape; sleep 0.02; select_all; type M; sleep 0.03; type SFT; sleep 0.04; enter"},
      {"only webull escape_first: the delays fall back to 0",
       defaults_with("/target_options", Json{{"webull", {{"escape_first", true}}}}), "webull", "AAPL",
       std::nullopt, "escape; sleep 0.08; type AAPL; enter"},
      {"target options null", defaults_with("/target_options/tradingview", nullptr), "tradingview", "AAPL",
       std::nullopt, "type AAPL; enter"},
      {"target options false", defaults_with("/target_options/tradingview", false), "tradingview", "AAPL",
       std::nullopt, "type AAPL; enter"},
      {"target options a text", defaults_with("/target_options/tradingview", "x"), "tradingview", "AAPL",
       std::nullopt, "type AAPL; enter"},
      {"target options a list", defaults_with("/target_options/tradingview", Json::array({1})), "tradingview",
       "AAPL", std::nullopt, "type AAPL; enter"},
      {"no target_options at all", Json{{"enter_after_symbol", true}}, "webull", "AAPL", std::nullopt,
       "type AAPL; enter"},
      {"target_options not an object", defaults_with("/target_options", Json::array()), "webull", "AAPL",
       std::nullopt, "type AAPL; enter"},
      {"settings not an object", Json::array(), "webull", "AAPL", std::nullopt, "type AAPL; enter"},
      {"tradingview split falls after the exchange's first letter",
       defaults_with("/target_options/tradingview/first_char_delay_ms", 100), "tradingview", "AAPL", "NASDAQ",
       "type N; sleep 0.1; type ASDAQ:AAPL; sleep 0.35; enter"},
  };
  // In the last row the split applies to the full text to be typed, exchange included: NASDAQ:AAPL
  // with 100 ms becomes N, a 0.1 second sleep and ASDAQ:AAPL. A text of one character, such as F,
  // has nothing to split and loses the first-character sleep.
  for (const Row& row : rows) {
    EXPECT_EQ(plan_text(row.target, row.symbol, row.settings, row.exchange), row.expected) << "case: " << row.name;
  }
}

// Options come back as whole milliseconds, before the plan turns them into seconds.
TEST(KeystrokePlan, EffectiveOptions) {
  const TargetOptions webull = target_options("webull", settings::DEFAULT_CONFIG());
  EXPECT_TRUE(webull.escape_first);
  EXPECT_EQ(webull.after_escape_ms, 80);
  EXPECT_FALSE(webull.select_all);
  EXPECT_EQ(webull.first_char_delay_ms, 150);
  EXPECT_EQ(webull.enter_delay_ms, 300);

  // The 80 ms after escape is present even though das sends no escape. It has no effect on the
  // plan, which for das is just the symbol and enter.
  const TargetOptions das = target_options("das", settings::DEFAULT_CONFIG());
  EXPECT_FALSE(das.escape_first);
  EXPECT_EQ(das.after_escape_ms, 80);
  EXPECT_FALSE(das.select_all);
  EXPECT_EQ(das.first_char_delay_ms, 0);
  EXPECT_EQ(das.enter_delay_ms, 0);
}

// A text is cut at each bar, the pieces are trimmed and empty ones dropped; order and duplicates
// are kept. Anything but a text gives an empty list, even a list of texts.
TEST(Alternatives, Table) {
  struct Row {
    const char* name;
    Json value;
    std::vector<std::string> expected;
  };
  // In "  A | |B|" the four pieces are A with blanks, a lone blank, B and an empty end, of which
  // only A and B survive.
  const Row rows[] = {
      {"one", "TradingView", {"TradingView"}},
      {"several in order", "Fidelity Trader+|Trader+|Active Trader Pro",
       {"Fidelity Trader+", "Trader+", "Active Trader Pro"}},
      {"blanks, an empty piece and a bar at the end", "  A | |B|", {"A", "B"}},
      {"inner blanks stay", " Trader Workstation |IBKR Desktop", {"Trader Workstation", "IBKR Desktop"}},
      {"duplicates stay", "A|A", {"A", "A"}},
      {"Unicode spaces trimmed", "\xC2\xA0X\xE3\x80\x80|\tY\n", {"X", "Y"}},
      {"empty text", "", {}},
      {"only bars", "||", {}},
      {"a number", 5, {}},
      {"null", nullptr, {}},
      {"a list of texts", Json::array({"A"}), {}},
  };
  for (const Row& row : rows) EXPECT_EQ(_alternatives(row.value), row.expected) << "case: " << row.name;
}

TEST(DescribePlan, EmptyPlanAndSleepForms) {
  EXPECT_EQ(describe_plan({}), "");
  // A whole number of seconds keeps its ".0", and 2999 ms must print as 2.999 without trailing
  // digits from the binary fraction.
  EXPECT_EQ(describe_plan({{PlanStep::Kind::sleep, "", 0.3}, {PlanStep::Kind::sleep, "", 3.0},
                           {PlanStep::Kind::sleep, "", 0.001}, {PlanStep::Kind::sleep, "", 2999 / 1000.0}}),
            "sleep 0.3; sleep 3.0; sleep 0.001; sleep 2.999");
}

}  // namespace
}  // namespace quillmere::dispatch
