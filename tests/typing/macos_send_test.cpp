// The macOS send path over a scripted MacOsBackend: permission, search, activation with the frontmost wait
// and the open fallback, the plan, focus handed back, and the choice between the two backends.
#include "typing/macos_send.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/quoted.h"
#include "support/fake_process_runner.h"
#include "support/plan_steps.h"
#include "support/program_parts.h"
#include "typing/macos_script.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
using dispatch::KeystrokePlan;
using dispatch::PlanStep;
using testing_support::FakeClock;
using testing_support::RecordingLog;
using testing_support::FakeProcessRunner;
using Argv = std::vector<std::string>;
using Lines = std::vector<std::string>;

using namespace testing_support::plan_steps;

// Runs the macOS send path against a backend and a clock that both write to one journal, so a test
// can compare the exact order of calls, looks at the front and pauses. The fixture's send() hands
// its backend, log and clock to _type_macos_cgevent, and the clock moves without real waiting, so
// a wait of 300 ms ends at once. A test sets the backend's answers, sends a plan, then checks the
// result, the journal and the log. Later tests go through MacOsTypingBackend with a fake process
// runner to see which route is chosen and what osascript is given.
const KeystrokePlan TRADINGVIEW_PLAN = {type("NASDAQ:AAPL"), sleep(0.35), enter};
const std::string DASH = "\u2014";

// Moves only when slept on, and notes each sleep ("sleep 5ms") in the journal where the backend below
// notes its calls, so that a test sees sleeps and calls in one order.
class JournalClock final : public common::Clock {
 public:
  // Keeps a reference, so the journal must be built before the clock and outlive it.
  explicit JournalClock(Lines& journal) : journal_(journal) {}
  time_point now() const override { return now_; }
  void sleep_for(std::chrono::nanoseconds duration) const override {
    const long long ns = duration.count();
    // Whole milliseconds are written short and anything else in nanoseconds, so a rounding error
    // would show: 0.35 s must arrive as 350000000 ns to give "sleep 350ms", while one nanosecond
    // less would give "sleep 349999999ns".
    journal_.push_back("sleep " + (ns % 1000000 == 0 ? std::to_string(ns / 1000000) + "ms" : std::to_string(ns) + "ns"));
    sleeps_.push_back(duration);
    // Time moves by exactly the length slept, which is what lets a wait with a deadline end in a
    // test.
    now_ += duration;
  }
  // Time that passes without a sleep of this clock (a turn of the run loop).
  void advance(std::chrono::nanoseconds duration) const { now_ += duration; }
  std::vector<std::chrono::nanoseconds> sleeps() const { return sleeps_; }

 private:
  Lines& journal_;
  // Mutable, because sleep_for overrides a const method and still has to move the time.
  mutable time_point now_{std::chrono::hours(1)};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
};

// A macOS backend whose every answer is set by the test; it notes each call in a journal that the clock
// also writes its sleeps to. Activation and `open` bring the application to the front when told to.
class ScriptedBackend final : public MacOsBackend {
 public:
  explicit ScriptedBackend(Lines& journal) : journal_(journal) {}

  bool is_trusted = true;
  std::optional<std::string> running = "TradingView";  // what find_app gives
  std::optional<std::string> front = "Finder";
  // When false, activate() still returns true but the front stays as it was, so the caller can
  // learn of it only by asking frontmost().
  bool activation_brings_front = true;
  // Applied with >=, so it holds at later queries as well: with 3, looks 1 and 2 give the old
  // front and look 3 gives the value of running.
  std::optional<int> front_at_query;  // the found application is in front from this query on (1-based)
  // Applied at that one query, but the front then stays changed until something else sets it. The
  // count includes the look that notes the focus to give back when return_focus is on.
  std::optional<int> lost_at_query;   // the user brings "Google Chrome" forward by this query (1-based)
  // What activate_via_open() returns. The front moves only if open_brings_front is set too, so an
  // open that succeeds without effect can be played.
  bool open_answer = false;
  bool open_brings_front = false;
  bool type_answer = true;
  // Shared by key() and cmd_a(); type_text() has its own answer because the path treats its
  // failure differently.
  bool key_answer = true;
  // Runs over the backend's whole life and is not reset with the journal, so a loop whose cases
  // name a query number needs a new backend for each case.
  int front_queries = 0;

  bool available() override { return true; }
  std::optional<std::string> find_app(const std::vector<std::string>& alternatives) override {
    journal_.push_back("find_app " + common::quoted(alternatives));
    return running;
  }
  std::optional<std::string> frontmost() override {
    journal_.push_back("frontmost");
    // Counted before the comparisons, so the first look is number 1. The loss is applied after the
    // arrival and wins if both fall on the same query.
    ++front_queries;
    if (front_at_query && front_queries >= *front_at_query) front = running;
    if (lost_at_query && front_queries == *lost_at_query) front = "Google Chrome";
    return front;
  }
  bool activate(const std::string& name) override {
    journal_.push_back("activate " + name);
    if (activation_brings_front) front = name;
    return true;
  }
  bool type_text(std::string_view text) override {
    journal_.push_back("type_text " + std::string(text));
    return type_answer;
  }
  bool key(int key_code) override {
    journal_.push_back("key " + std::to_string(key_code));
    return key_answer;
  }
  bool cmd_a() override {
    journal_.push_back("cmd_a");
    return key_answer;
  }
  bool trusted() override {
    journal_.push_back("trusted");
    return is_trusted;
  }
  bool activate_via_open(const std::string& name) override {
    journal_.push_back("activate_via_open " + name);
    if (open_answer && open_brings_front) front = name;
    return open_answer;
  }
  bool prompt_for_trust() override {
    journal_.push_back("prompt_for_trust");
    return true;
  }

 private:
  Lines& journal_;
};

// GoogleTest builds a new fixture for each test, so the journal, the answers and the time start
// fresh there. Inside a loop over cases a test has to clear the journal itself.
class MacOsSendPath : public ::testing::Test {
 protected:
  // Passes no MacOsActivation, so the path takes its default order: activate first, open as the
  // fallback, and pauses slept on the clock.
  TypeResult send(const std::vector<std::string>& alternatives, const KeystrokePlan& plan = TRADINGVIEW_PLAN,
                  const Json& settings = Json::object()) {
    return _type_macos_cgevent(backend_, alternatives, plan, settings, log_, clock_);
  }
  // Compares whole entries, so "sleep 5ms" does not count "sleep 350ms", and a call that has an
  // argument must be given with it.
  long count(const std::string& call) const { return std::count(journal_.begin(), journal_.end(), call); }

  // Declared first, because the backend and the clock take a reference to it and members are built
  // in the order of their declaration.
  Lines journal_;
  ScriptedBackend backend_{journal_};
  RecordingLog log_;
  JournalClock clock_{journal_};
};

// Finder is in front at the start and the activation moves the front at once, so the wait needs
// one look. The second look follows the plan's 350 ms pause and comes before the enter step, which
// reaches the backend as key 36.
TEST_F(MacOsSendPath, ActivatesWaitsForTheFrontAndTypesThePlan) {
  TypeResult result = send({"TradingView", "TV"});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.reason, "");
  const Lines expected = {"trusted",   "find_app ['TradingView', 'TV']", "activate TradingView",
                          "frontmost", "type_text NASDAQ:AAPL",          "sleep 350ms",
                          "frontmost", "key 36"};
  EXPECT_EQ(journal_, expected) << "an application already in front passes at the first look, without a sleep";
  EXPECT_TRUE(log_.lines().empty());
}

// The permission is asked before anything else, even before the front is noted for return_focus,
// so the journal holds no frontmost entry. The outcome is the same with and without a target.
TEST_F(MacOsSendPath, WithoutPermissionNothingIsSearchedActivatedOrTyped) {
  for (bool with_alternatives : {true, false}) {
    journal_.clear();
    // A log of its own for each round, since the fixture's log would still hold the line of the
    // round before.
    RecordingLog log;
    backend_.is_trusted = false;
    std::vector<std::string> alternatives;
    if (with_alternatives) alternatives.push_back("TradingView");
    TypeResult result = _type_macos_cgevent(backend_, alternatives, TRADINGVIEW_PLAN, Json{{"return_focus", true}},
                                            log, clock_);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "accessibility_denied") << "case: " << with_alternatives;
    EXPECT_EQ(journal_, (Lines{"trusted", "prompt_for_trust"})) << "case: " << with_alternatives;
    EXPECT_EQ(log.lines(), Lines{"Accessibility is not granted to this app " + DASH +
                                 " not typing (System Settings > Privacy & Security > Accessibility)"})
        << "case: " << with_alternatives;
  }
}

// An empty name counts as no match, just like no answer; otherwise the path would go on to
// activate an application without a name.
TEST_F(MacOsSendPath, NoMatchingApplication) {
  for (std::optional<std::string> found : {std::optional<std::string>(), std::optional<std::string>("")}) {
    journal_.clear();
    RecordingLog log;
    backend_.running = found;
    // The apostrophe in O'Neil makes the quoting switch to double quotes for that one entry, in
    // the log as well as in the journal.
    TypeResult result = _type_macos_cgevent(backend_, {"Trading View", "O'Neil"}, TRADINGVIEW_PLAN, Json::object(),
                                            log, clock_);
    EXPECT_EQ(result.reason, "window_not_found");
    EXPECT_EQ(log.lines(), Lines{"no running app matches ['Trading View', \"O'Neil\"] " + DASH + " not typing"});
    EXPECT_EQ(journal_.back(), "find_app ['Trading View', \"O'Neil\"]") << "nothing after the search";
  }
}

// The target comes to the front at look 3. Looks 1 and 2 still see Finder and are each followed by
// a sleep of 5 ms, the default interval, so 10 ms pass before typing starts.
TEST_F(MacOsSendPath, PollsTheFrontmostApplicationUntilTheTargetIsInFront) {
  backend_.activation_brings_front = false;
  backend_.front_at_query = 3;
  EXPECT_TRUE(send({"TradingView"}).ok);
  const Lines expected = {"trusted",   "find_app ['TradingView']", "activate TradingView",
                          "frontmost", "sleep 5ms",
                          "frontmost", "sleep 5ms",
                          "frontmost", "type_text NASDAQ:AAPL", "sleep 350ms", "frontmost", "key 36"};
  EXPECT_EQ(journal_, expected);
}

// Open is tried once the first wait has run out. As it answers false here, there is no second
// wait, and the log line names the time limit.
TEST_F(MacOsSendPath, NeverInFrontAndOpenFails) {
  backend_.activation_brings_front = false;
  TypeResult result = send({"TradingView"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "focus_timeout");
  // 300 / 5 = 60 sleeps, plus the look before the first of them.
  EXPECT_EQ(count("frontmost"), 61) << "once at the start and once after each 5 ms sleep up to 300 ms";
  EXPECT_EQ(count("sleep 5ms"), 60);
  EXPECT_EQ(journal_.back(), "activate_via_open TradingView");
  EXPECT_EQ(log_.lines(), Lines{"'TradingView' never became frontmost within 300 ms " + DASH + " not typing"});
}

// An open that answers true is followed by a second wait. If that runs out too, the send fails
// with the same reason, but the log line names no time limit.
TEST_F(MacOsSendPath, OpenSucceedsButTheSecondWaitFailsToo) {
  struct Case {
    long long timeout_ms;
    long first_queries;
    long second_queries;
  };
  // The second wait lasts at least 0.3 s.
  const Case cases[] = {{300, 61, 61}, {100, 21, 61}, {1000, 201, 201}, {-1, 1, 61}};
  // With a poll of 5 ms a wait of N ms makes N / 5 + 1 looks: 100 ms gives 21 and 1000 ms gives
  // 201. The second wait takes the larger of the limit and 300 ms, so a limit of 100 still gives
  // 61 looks there, while 1000 gives 201 in both. A limit of -1 counts as 0 and gives one look,
  // then 61.
  for (const Case& row : cases) {
    journal_.clear();
    RecordingLog log;
    // A new backend, but on the fixture's journal, because clock_ writes there and calls and
    // sleeps must stay in one order.
    ScriptedBackend backend(journal_);
    backend.activation_brings_front = false;
    backend.open_answer = true;
    TypeResult result = _type_macos_cgevent(backend, {"TradingView"}, TRADINGVIEW_PLAN,
                                            Json{{"focus_timeout_ms", row.timeout_ms}}, log, clock_);
    EXPECT_EQ(result.reason, "focus_timeout") << "case: " << row.timeout_ms;
    // The open entry splits the journal into the first and the second wait. The counts below need
    // it: without the entry all looks would fall into the first part.
    const auto open_at = std::find(journal_.begin(), journal_.end(), "activate_via_open TradingView");
    ASSERT_NE(open_at, journal_.end()) << "case: " << row.timeout_ms;
    EXPECT_EQ(std::count(journal_.begin(), open_at, "frontmost"), row.first_queries) << "case: " << row.timeout_ms;
    EXPECT_EQ(std::count(open_at, journal_.end(), "frontmost"), row.second_queries) << "case: " << row.timeout_ms;
    EXPECT_EQ(log.lines(), Lines{"'TradingView' never became frontmost " + DASH + " not typing"})
        << "case: " << row.timeout_ms;
    // Matches by prefix, so typing of any text at all would be noticed, not just the text of this
    // plan.
    EXPECT_EQ(std::count_if(journal_.begin(), journal_.end(),
                            [](const std::string& call) { return call.rfind("type_text", 0) == 0; }),
              0);
  }
}

TEST_F(MacOsSendPath, OpenBringsItToTheFront) {
  backend_.activation_brings_front = false;
  backend_.open_answer = true;
  backend_.open_brings_front = true;
  EXPECT_TRUE(send({"TradingView"}).ok);
  // 61 looks in the first wait, one right after open that finds the target, and one after the
  // plan's pause before enter make 63.
  EXPECT_EQ(count("frontmost"), 63);
  EXPECT_EQ(count("type_text NASDAQ:AAPL"), 1);
  EXPECT_TRUE(log_.lines().empty());
}

// A negative limit is raised to 0, as the log text shows, and the wait then looks once without
// sleeping. Open is still tried after it.
TEST_F(MacOsSendPath, TimeLimitZeroStillLooksOnce) {
  backend_.activation_brings_front = false;
  TypeResult result = send({"TradingView"}, TRADINGVIEW_PLAN, Json{{"focus_timeout_ms", -1}});
  EXPECT_EQ(result.reason, "focus_timeout");
  const Lines expected = {"trusted", "find_app ['TradingView']", "activate TradingView", "frontmost",
                          "activate_via_open TradingView"};
  EXPECT_EQ(journal_, expected);
  EXPECT_EQ(log_.lines(), Lines{"'TradingView' never became frontmost within 0 ms " + DASH + " not typing"});
}

TEST_F(MacOsSendPath, ThePollIntervalComesFromTheSettings) {
  backend_.activation_brings_front = false;
  backend_.open_answer = true;
  // An interval of -3 is raised to 1 ms, so time passes between two looks and the wait can end.
  // The limit of 10 ms gives 10 sleeps, and the 300 ms after open give 300 more.
  send({"TradingView"}, TRADINGVIEW_PLAN, Json{{"focus_poll_ms", -3}, {"focus_timeout_ms", 10}});
  EXPECT_EQ(count("sleep 1ms"), 10 + 300) << "10 ms, then 300 ms after open";
}

// A sleep is cut to the time that remains, so an interval of ten minutes becomes 20 ms in the
// first wait and 300 ms in the second.
TEST_F(MacOsSendPath, APollLongerThanTheTimeLeftDoesNotStretchTheLimit) {
  backend_.activation_brings_front = false;
  backend_.open_answer = true;
  send({"TradingView"}, TRADINGVIEW_PLAN, Json{{"focus_poll_ms", 600000}, {"focus_timeout_ms", 20}});
  EXPECT_EQ(count("sleep 20ms"), 1) << "the first wait: its limit";
  EXPECT_EQ(count("sleep 300ms"), 1) << "the wait after open: at least 300 ms";
  EXPECT_EQ(count("sleep 600000ms"), 0);
}

// A false answer from key() or cmd_a() is passed over and the send still reports success. Without
// alternatives there is no target to compare the front with, so the two pauses are not followed by
// a look either.
TEST_F(MacOsSendPath, EveryPlanStepAndFailedKeysDoNotStopThePlan) {
  backend_.key_answer = false;
  const KeystrokePlan plan = {escape, sleep(0.08), select_all, type("AAPL"), sleep(0.35), enter};
  EXPECT_TRUE(send({}, plan).ok);
  const Lines expected = {"trusted", "key 53", "sleep 80ms", "cmd_a", "type_text AAPL", "sleep 350ms", "key 36"};
  EXPECT_EQ(journal_, expected) << "no search, no activation and no wait without alternatives";
}

// Enter after text that did not go out would act on whatever the field held before, so neither the
// pause nor key 36 may appear. The first frontmost entry notes the focus to give back, yet no
// activation of Finder follows.
TEST_F(MacOsSendPath, FailedTypingStopsAtOnceAndDoesNotGiveTheFocusBack) {
  backend_.type_answer = false;
  const KeystrokePlan plan = {escape, select_all, type("AAPL"), sleep(0.35), enter};
  TypeResult result = send({"TradingView"}, plan, Json{{"return_focus", true}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "accessibility_denied");
  const Lines expected = {"trusted", "frontmost", "find_app ['TradingView']", "activate TradingView", "frontmost",
                          "key 53", "cmd_a", "type_text AAPL"};
  EXPECT_EQ(journal_, expected);
  EXPECT_TRUE(log_.lines().empty());
}

// The looks are numbered over the whole send: 1 notes the focus, 2 confirms the activation, and 3,
// 4 and 5 follow the three pauses. Losing the front at 3 stops the plan before "A"; losing it at 5
// stops it before enter, when both texts have already gone out.
TEST_F(MacOsSendPath, KeysAfterAPauseGoOutOnlyWhileTheTargetIsStillInFront) {
  const KeystrokePlan webull = {escape, sleep(0.08), type("A"), sleep(0.15), type("APL"), sleep(0.3), enter};
  struct Case {
    const char* name;
    std::optional<int> lost_at_query;  // 1 is the look for the focus to give back, 2 the one after activation
    Lines keys;                        // the keys that went out
  };
  const Case cases[] = {
      {"in front throughout", std::nullopt, {"key 53", "type_text A", "type_text APL", "key 36"}},
      {"another application during the first pause", 3, {"key 53"}},
      {"another application during the last pause", 5, {"key 53", "type_text A", "type_text APL"}},
  };
  for (const Case& row : cases) {
    journal_.clear();
    RecordingLog log;
    // Must be new for each case: its query count has to start at 0 for lost_at_query to mean the
    // same look.
    ScriptedBackend backend(journal_);
    backend.running = "Webull";
    backend.lost_at_query = row.lost_at_query;
    const TypeResult result = _type_macos_cgevent(backend, {"Webull"}, webull, Json{{"return_focus", true}}, log, clock_);
    EXPECT_EQ(result.ok, !row.lost_at_query) << "case: " << row.name;
    EXPECT_EQ(result.reason, row.lost_at_query ? "focus_timeout" : "") << "case: " << row.name;
    Lines keys;
    // Leaves out looks and sleeps, so that the rows of the table need to list nothing but what the
    // target received.
    std::copy_if(journal_.begin(), journal_.end(), std::back_inserter(keys), [](const std::string& call) {
      return call.rfind("key ", 0) == 0 || call.rfind("type_text ", 0) == 0;
    });
    EXPECT_EQ(keys, row.keys) << "case: " << row.name;
    EXPECT_EQ(log.lines(), row.lost_at_query ? Lines{"'Webull' is no longer frontmost " + DASH + " not typing"} : Lines{})
        << "case: " << row.name;
    // Focus goes back only after success: after a failure the user has chosen the front already.
    EXPECT_EQ(journal_.back() == "activate Finder", !row.lost_at_query) << "case: " << row.name;
  }
}

// Focus goes back by a single activation of the name noted before the search, with no wait to
// confirm it. Where nothing or a nameless application was in front there is nothing to activate,
// and the step is left out.
TEST_F(MacOsSendPath, FocusIsGivenBackAfterSuccess) {
  struct Case {
    const char* name;
    std::vector<std::string> alternatives;
    std::optional<std::string> previous;
    Lines expected;
  };
  const Case cases[] = {
      {"with a target", {"TradingView"}, "Finder",
       {"trusted", "frontmost", "find_app ['TradingView']", "activate TradingView", "frontmost",
        "type_text NASDAQ:AAPL", "sleep 350ms", "frontmost", "key 36", "activate Finder"}},
      {"without alternatives", {}, "Finder",
       {"trusted", "frontmost", "type_text NASDAQ:AAPL", "sleep 350ms", "key 36", "activate Finder"}},
      {"nothing was in front", {}, std::nullopt,
       {"trusted", "frontmost", "type_text NASDAQ:AAPL", "sleep 350ms", "key 36"}},
      {"a nameless application was in front", {}, "",
       {"trusted", "frontmost", "type_text NASDAQ:AAPL", "sleep 350ms", "key 36"}},
  };
  for (const Case& row : cases) {
    journal_.clear();
    // Set anew for each row, because the fixture's backend keeps whatever front the row before
    // left behind.
    backend_.front = row.previous;
    EXPECT_TRUE(send(row.alternatives, TRADINGVIEW_PLAN, Json{{"return_focus", true}}).ok) << "case: " << row.name;
    EXPECT_EQ(journal_, row.expected) << "case: " << row.name;
  }
}

// Letter case matters, and no application in front is no match. A limit of 0 ms makes each call a
// single look, hence three looks and no sleep.
TEST_F(MacOsSendPath, WaitFrontComparesTheNameExactly) {
  backend_.front = "tradingview";
  EXPECT_FALSE(_wait_front(backend_, "TradingView", 0ms, 5ms, clock_));
  backend_.front = std::nullopt;
  EXPECT_FALSE(_wait_front(backend_, "TradingView", 0ms, 5ms, clock_));
  backend_.front = "TradingView";
  EXPECT_TRUE(_wait_front(backend_, "TradingView", 0ms, 5ms, clock_));
  EXPECT_EQ(count("frontmost"), 3);
  EXPECT_TRUE(clock_.sleeps().empty());
}

// The leading number is compared as a number: 100 is above 23 though "100" sorts before "23" as
// text, and 9 is below it though "9" sorts after. Text without a leading number gives false, which
// means the order with activation first.
TEST(MacOsActivationOrder, ActivationIsARequestFromDarwin23On) {
  struct Case {
    const char* release;
    bool request;
  };
  const Case cases[] = {
      {"23.0.0", true},  {"23.4.0", true}, {"24.1.0", true}, {"25.0.0", true}, {"100.0", true},
      {"22.6.0", false}, {"21.1.0", false}, {"9.8.0", false}, {"2", false},    {"", false},
      {"Darwin", false}, {"6.1.0-28-amd64", false},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(activation_is_a_request(row.release), row.request) << "case: " << row.release;
  }
}

// Changes the order of the attempts and nothing else: the true in MacOsActivation puts open before
// activation, and the empty pause leaves the waiting to the clock.
class MacOs14SendPath : public MacOsSendPath {
 protected:
  TypeResult send_on_14(const Json& settings = Json::object()) {
    return _type_macos_cgevent(backend_, {"TradingView"}, TRADINGVIEW_PLAN, settings, log_, clock_,
                               MacOsActivation{true, {}});
  }
};

// Look 1 comes before open, to see whether anything has to be done at all. Looks 2 and 3 still see
// Finder, look 4 finds the target, and look 5 is the one after the plan's pause. An activate entry
// would mean that the fallback ran although open had worked.
TEST_F(MacOs14SendPath, OpenComesFirstAndActivationIsNotSentWhenOpenBringsTheTarget) {
  backend_.activation_brings_front = false;
  backend_.open_answer = true;
  backend_.front_at_query = 4;  // the target comes forward a moment after `open`
  EXPECT_TRUE(send_on_14().ok);
  const Lines expected = {"trusted",   "find_app ['TradingView']", "frontmost", "activate_via_open TradingView",
                          "frontmost", "sleep 5ms",
                          "frontmost", "sleep 5ms",
                          "frontmost", "type_text NASDAQ:AAPL", "sleep 350ms", "frontmost", "key 36"};
  EXPECT_EQ(journal_, expected);
  EXPECT_TRUE(log_.lines().empty());
}

// The look before open already matches and takes the place of the wait, so typing starts without a
// second look.
TEST_F(MacOs14SendPath, ATargetAlreadyInFrontNeedsNeitherOpenNorActivation) {
  backend_.front = "TradingView";
  EXPECT_TRUE(send_on_14().ok);
  const Lines expected = {"trusted", "find_app ['TradingView']", "frontmost", "type_text NASDAQ:AAPL",
                          "sleep 350ms", "frontmost", "key 36"};
  EXPECT_EQ(journal_, expected);
}

// In this order the wait after open happens only if open answered true, and activation follows
// when the target is still not in front. The log text depends on open's answer: the time limit is
// named when open failed and left out when it ran.
TEST_F(MacOs14SendPath, ActivationIsTheSecondAttemptWithTheSpecifiedTextsAndLimits) {
  struct Case {
    const char* name;
    bool open_answer;
    bool activation_brings_front;
    long long timeout_ms;
    std::string reason;
    Lines log;
    long queries_after_open;        // the wait after `open` lasts at least 0.3 s
    long queries_after_activation;  // the wait after activation lasts the limit
  };
  const Case cases[] = {
      {"open fails, activation works", false, true, 300, "", {}, 0, 2},  // and one look after the pause
      {"open fails, activation does not", false, false, 300, "focus_timeout",
       {"'TradingView' never became frontmost within 300 ms " + DASH + " not typing"}, 0, 61},
      {"open runs, the front never comes", true, false, 300, "focus_timeout",
       {"'TradingView' never became frontmost " + DASH + " not typing"}, 61, 61},
      {"a short limit: 0.3 s after open, the limit after activation", true, false, 100, "focus_timeout",
       {"'TradingView' never became frontmost " + DASH + " not typing"}, 61, 21},
  };
  // For the limits used here a successful open is followed by 300 / 5 + 1 = 61 looks, while
  // activation gets the limit itself, so 100 ms gives 100 / 5 + 1 = 21.
  for (const Case& row : cases) {
    journal_.clear();
    RecordingLog log;
    ScriptedBackend backend(journal_);
    backend.open_answer = row.open_answer;
    backend.activation_brings_front = row.activation_brings_front;
    TypeResult result = _type_macos_cgevent(backend, {"TradingView"}, TRADINGVIEW_PLAN,
                                            Json{{"focus_timeout_ms", row.timeout_ms}}, log, clock_,
                                            MacOsActivation{true, {}});
    EXPECT_EQ(result.reason, row.reason) << "case: " << row.name;
    EXPECT_EQ(log.lines(), row.log) << "case: " << row.name;
    // The two positions cut the journal into three parts: the look that comes first, the wait
    // after open, and the wait after activation together with the plan.
    const auto open_at = std::find(journal_.begin(), journal_.end(), "activate_via_open TradingView");
    const auto activate_at = std::find(journal_.begin(), journal_.end(), "activate TradingView");
    EXPECT_EQ(std::count(journal_.begin(), open_at, "frontmost"), 1) << "case: " << row.name << ": one look first";
    // Also fails when open is missing, as its position is then the end. A missing activation would
    // pass here, which is why the next check is needed.
    ASSERT_LT(open_at, activate_at) << "case: " << row.name;
    ASSERT_NE(activate_at, journal_.end()) << "case: " << row.name;
    EXPECT_EQ(std::count(open_at, activate_at, "frontmost"), row.queries_after_open) << "case: " << row.name;
    EXPECT_EQ(std::count(activate_at, journal_.end(), "frontmost"), row.queries_after_activation)
        << "case: " << row.name;
    EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "type_text NASDAQ:AAPL"), row.reason.empty() ? 1 : 0)
        << "case: " << row.name;
  }
}

TEST_F(MacOsSendPath, APauseTakesThePlaceOfTheSleepBetweenPolls) {
  backend_.activation_brings_front = false;
  backend_.front_at_query = 3;
  // Stands in for a turn of the run loop. It moves the time through advance(), because no sleep
  // moves the clock here and a wait measures its limit by that clock.
  const PollPause turn = [this](std::chrono::nanoseconds interval) {
    journal_.push_back("turn " + std::to_string(interval.count() / 1000000) + "ms");
    clock_.advance(interval);
  };
  // The false keeps activation first, so this send differs from the default one in its pause
  // alone.
  EXPECT_TRUE(_type_macos_cgevent(backend_, {"TradingView"}, TRADINGVIEW_PLAN, Json::object(), log_, clock_,
                                  MacOsActivation{false, turn})
                  .ok);
  const Lines expected = {"trusted",   "find_app ['TradingView']", "activate TradingView",
                          "frontmost", "turn 5ms",
                          "frontmost", "turn 5ms",
                          "frontmost", "type_text NASDAQ:AAPL", "turn 350ms", "frontmost", "key 36"};
  EXPECT_EQ(journal_, expected) << "the plan's pauses turn the run loop too, so that the look after them is fresh";
}

// ---------------------------------------------------------------------------------------------------------
// The choice between the backends

struct Choice {
  // Stands before backend, which keeps a reference to it. FakeClock does not write here, so this
  // journal holds calls without sleeps.
  Lines journal;
  ScriptedBackend backend{journal};
  // osascript names the process that the activation brought to the front.
  FakeProcessRunner runner{[](const Argv&) { return FakeProcessRunner::exited(0, "4242\n"); }};
  RecordingLog log;
  FakeClock clock;
  int instance_asks = 0;
  bool loads = true;

  // The returned function holds this, so a Choice must stay in place and outlive whatever is built
  // from it. Null stands for an event backend that cannot load; loads is read at each ask.
  MacOsInstanceSource source() {
    return [this]() -> MacOsBackend* {
      ++instance_asks;
      return loads ? &backend : nullptr;
    };
  }
};

// The text applescript, in any letter case, forces the script route, and the event backend is then
// not even asked for. A leading space, another word or a number leaves the automatic choice, which
// asks once and falls back to the script when it gets null.
TEST(MacOsBackendChoice, TheSettingAndWhetherTheEventBackendLoadsDecide) {
  struct Case {
    const char* name;
    Json settings;
    bool loads;
    bool event_backend;  // false: the script backend
    int instance_asks;
    std::string method;
  };
  const Case cases[] = {
      {"auto", Json{{"macos_backend", "auto"}}, true, true, 1, "macOS CGEvent"},
      {"missing", Json::object(), true, true, 1, "macOS CGEvent"},
      {"applescript", Json{{"macos_backend", "applescript"}}, true, false, 0, "macOS AppleScript"},
      {"any letter case", Json{{"macos_backend", "AppleScript"}}, true, false, 0, "macOS AppleScript"},
      {"capitals", Json{{"macos_backend", "APPLESCRIPT"}}, false, false, 0, "macOS AppleScript"},
      {"a leading space is another text", Json{{"macos_backend", " applescript"}}, true, true, 1, "macOS CGEvent"},
      {"any other text", Json{{"macos_backend", "cgevent"}}, true, true, 1, "macOS CGEvent"},
      {"not a text", Json{{"macos_backend", 5}}, true, true, 1, "macOS CGEvent"},
      {"the event backend cannot load", Json{{"macos_backend", "auto"}}, false, false, 1, "macOS AppleScript"},
  };
  for (const Case& row : cases) {
    Choice choice;
    choice.loads = row.loads;
    MacOsSendParts parts{choice.source(), choice.runner, choice.log, choice.clock};
    TypeResult result = _type_macos({"TradingView"}, TRADINGVIEW_PLAN, 0.5, row.settings, parts);
    EXPECT_TRUE(result.ok) << "case: " << row.name;
    EXPECT_EQ(choice.instance_asks, row.instance_asks) << "case: " << row.name;
    // The routes leave different traces: the event route writes to the journal and starts no
    // process, while the script route starts osascript twice and leaves the journal empty.
    if (row.event_backend) {
      EXPECT_TRUE(choice.runner.calls().empty()) << "case: " << row.name;
      EXPECT_EQ(choice.journal.front(), "trusted") << "case: " << row.name;
    } else {
      EXPECT_TRUE(choice.journal.empty()) << "case: " << row.name;
      ASSERT_EQ(choice.runner.calls().size(), 2u) << "case: " << row.name;
      EXPECT_EQ(choice.runner.calls()[0].argv, (Argv{"osascript", "-e", macos_activate_script({"TradingView"})}))
          << "case: " << row.name;
      // The focus delay of 0.5 s is the whole list: the plan's own pause of 0.35 s is not slept on
      // the clock on this route.
      EXPECT_EQ(choice.clock.sleeps(), std::vector<std::chrono::nanoseconds>{500ms})
          << "case: " << row.name << ": the script backend gets the focus delay";
    }

    // A second Choice, so that the asks of method_name() are counted apart from those of the send
    // above.
    Choice named;
    named.loads = row.loads;
    MacOsTypingBackend backend(named.source(), named.runner, named.log, named.clock);
    EXPECT_EQ(backend.method_name(row.settings), row.method) << "case: " << row.name;
    // Called again to show that the answer is not kept: two calls make two asks, or none where the
    // setting alone decides.
    EXPECT_EQ(backend.method_name(row.settings), row.method) << "case: " << row.name;
    EXPECT_EQ(named.instance_asks, 2 * row.instance_asks) << "case: " << row.name << ": asked at every call";
  }
}

// status() takes no settings, so a configured applescript cannot show in its name. Without the
// event backend it still reports ready, under the name of the script route.
TEST(MacOsBackendChoice, StatusFollowsTheEventBackendAlone) {
  for (bool loads : {true, false}) {
    Choice choice;
    choice.loads = loads;
    MacOsTypingBackend backend(choice.source(), choice.runner, choice.log, choice.clock);
    BackendStatus status = backend.status();
    EXPECT_EQ(status.name, loads ? "macos-cgevent" : "macos-applescript");
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(choice.instance_asks, 1);
  }
}

TEST(MacOsBackendChoice, TypeRunsTheRequestThroughTheChoice) {
  Choice choice;
  MacOsTypingBackend backend(choice.source(), choice.runner, choice.log, choice.clock);
  // Of the two lists of names the first alone reaches the search: TradingView.exe does not appear
  // in the find_app entry below.
  TypingRequest request{{"TradingView"}, {"TradingView.exe"}, TRADINGVIEW_PLAN, 0.12};
  EXPECT_TRUE(backend.type(request, Json::object()).ok);
  const Lines expected = {"trusted",   "find_app ['TradingView']", "activate TradingView",
                          "frontmost", "type_text NASDAQ:AAPL",    "frontmost", "key 36"};
  EXPECT_EQ(choice.journal, expected);

  // A process that cannot be started is thrown as BackendError instead of returned as a failed
  // TypeResult, so a caller of type() has to handle both.
  FakeProcessRunner failing([](const Argv&) { return FakeProcessRunner::not_started("No such file"); });
  MacOsTypingBackend scripted(choice.source(), failing, choice.log, choice.clock);
  EXPECT_THROW(scripted.type(request, Json{{"macos_backend", "applescript"}}), BackendError)
      << "osascript that cannot be started is an error for the caller to report";
}

}  // namespace
}  // namespace quillmere::typing

namespace quillmere::typing {
namespace {

// The release is passed in as text, so neither answer depends on the machine that runs the test.
TEST(MacOsTypingBackendSeams, TheReleaseDecidesTheOrderAndWithoutARunLoopTheAcceptLoopRunsHere) {
  Choice choice;
  MacOsTypingBackend old_mac(choice.source(), choice.runner, choice.log, choice.clock, nullptr, "22.6.0");
  MacOsTypingBackend new_mac(choice.source(), choice.runner, choice.log, choice.clock, nullptr, "23.1.0");
  EXPECT_FALSE(old_mac.opens_first());
  EXPECT_TRUE(new_mac.opens_first());

  // A default id equals that of no running thread, so the comparison below also fails if the
  // callback is never called.
  std::thread::id ran_on;
  new_mac.run_accept_loop([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MacOsTypingBackendSeams, ALinkFailureBecomesANotificationWithTheTextAsAnArgument) {
  Choice choice;
  MacOsTypingBackend backend(choice.source(), choice.runner, choice.log, choice.clock);
  // Holds quotes and ampersands that would end a string literal and add a command if the text were
  // pasted into the script. As an argument it must come through character for character.
  const std::string message = "AAPL -> tradingview FAILED \" & do shell script \"touch /tmp/x\" & \"";
  backend.show_link_failure(message);
  ASSERT_EQ(choice.runner.calls().size(), 1u);
  const FakeProcessRunner::Call call = choice.runner.calls()[0];
  // The script lines are fixed, and the message follows them as the last argument, which item -1
  // picks.
  EXPECT_EQ(call.argv, (Argv{"osascript", "-e", "on run argv", "-e",
                             "display notification (item -1 of argv) with title \"Quillmere Connector\"", "-e",
                             "end run", "--", message}));
  // The limit of 3 s bounds how long a notification can hold up its caller.
  EXPECT_EQ(call.limit, std::chrono::milliseconds(3000));

  // Whatever osascript does, the call returns and throws nothing.
  FakeProcessRunner hanging([](const Argv&) { return FakeProcessRunner::timed_out(); });
  MacOsTypingBackend quiet(choice.source(), hanging, choice.log, choice.clock);
  EXPECT_NO_THROW(quiet.show_link_failure("x"));
  // The return type has to be written out: a body that only throws would be deduced as void, which
  // does not fit a script that returns a ProcessResult.
  FakeProcessRunner throwing([](const Argv&) -> common::ProcessResult { throw std::runtime_error("fork failed"); });
  MacOsTypingBackend broken(choice.source(), throwing, choice.log, choice.clock);
  EXPECT_NO_THROW(broken.show_link_failure("x"));
}

}  // namespace
}  // namespace quillmere::typing
