/*
 * Checks how send_symbol turns one dispatch and the settings into either a line on the DAS command
 * channel or a request to the typing backend, and what it reports and logs for each outcome. Most
 * tests build a Sending, whose fake backend moves the shared fake clock by a set amount, so the
 * reported milliseconds are exact numbers and no test waits for typing. The DAS channel is real
 * and talks over sockets to a listener in the test. The SendWithoutXdotool fixture puts the Linux
 * backend in place of the fake one and empties the search path, so a send runs through the focus
 * pause and stops at the missing tool.
 */
#include "send/send.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/process.h"
#include "settings/settings.h"
#include "support/program_parts.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"
#include "typing/linux_xdotool.h"

namespace quillmere::send {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::RecordingLog;

// A backend that does what the test tells it and keeps every request it was given.
class FakeBackend final : public typing::TypingBackend {
 public:
  enum class Behaviour { succeed, fail_with_reason, fail_without_reason, throw_error };

  FakeBackend(Behaviour behaviour, const FakeClock& clock) : behaviour_(behaviour), clock_(clock) {}

  // Records the request and moves the clock before it looks at the behaviour, so a failing or
  // throwing call still counts as one request and still takes typing_time. That is why the
  // "raised" case can expect 30 ms.
  typing::TypeResult type(const typing::TypingRequest& request, const Json& /*settings*/) override {
    requests.push_back(request);
    clock_.advance(typing_time);
    switch (behaviour_) {
      case Behaviour::succeed:
        return {true, ""};
      case Behaviour::fail_with_reason:
        return {false, "window_not_found"};
      case Behaviour::fail_without_reason:
        return {false, ""};
      case Behaviour::throw_error:
        throw std::runtime_error("cannot start the typing tool");
    }
    // Reached only for a value outside the enumerators, since each case above returns or throws.
    return {};
  }
  // The name depends on the settings handed in, not on the backend's state, so a test can tell
  // whether the caller passed its own settings through.
  std::string method_name(const Json& settings) override {
    return settings.value("macos_backend", "") == "applescript" ? "Fake Script" : "Fake Keys";
  }
  typing::BackendStatus status() override { return {"fake", true}; }
  std::vector<std::string> start_warnings() override { return {}; }
  std::unique_ptr<typing::SetupProbe> setup_probe(const typing::SetupPlace&) override {
    return std::make_unique<typing::NothingToProbe>();
  }

  std::vector<typing::TypingRequest> requests;
  // How far each type() call moves the clock; set it before sending.
  std::chrono::nanoseconds typing_time = 0ns;

 private:
  Behaviour behaviour_;
  // Held by reference, so the clock must outlive the backend.
  const FakeClock& clock_;
};

// The montage is a Json rather than a string so that a test can also put a value of the wrong type
// there.
Json settings_with_das(int port, Json montage = "Montage1") {
  Json settings = settings::DEFAULT_CONFIG();
  settings["das_cmd"]["enabled"] = true;
  settings["das_cmd"]["port"] = port;
  settings["das_cmd"]["montage"] = std::move(montage);
  return settings;
}

// The symbol is always AAPL on the red channel; tests vary only the target and the exchange. The
// values are matched to Dispatch's fields by position.
dispatch::Dispatch link(std::string target, std::optional<std::string> exchange = std::nullopt) {
  return dispatch::Dispatch{"AAPL", "red", std::move(target), false, std::move(exchange)};
}

// Takes a port that a listener has just held and given up, so that connecting to it finds nobody
// listening.
int closed_port() {
  testing_support::TcpListener gone;
  gone.stop();
  return gone.port();
}

// One program's worth of sending: a fake backend, a real DAS channel, a log that keeps its lines and a
// clock the backend moves.
struct Sending {
  // The backend gets a reference to the clock member, which is declared first and therefore
  // already constructed here.
  explicit Sending(FakeBackend::Behaviour behaviour = FakeBackend::Behaviour::succeed) : backend(behaviour, clock) {}

  FakeClock clock;
  RecordingLog log;
  FakeBackend backend;
  das::DasChannel das{das::native_das_socket_ops(), clock};
  // The 100 ms is the longest wait for a turn, and it comes back in the expected log line "still
  // typing after 100 ms".
  TypingLock typing_lock{nullptr, 100ms};
  // Has to stay below the members it is built from, because members are constructed in the order
  // they are declared.
  SendServices services{log, das, backend, clock, typing_lock};
};

TEST(SendSymbol, TheBackendGetsTheTargetsAlternativesAndPlan) {
  Sending sending;
  sending.backend.typing_time = 412ms;
  Json settings = settings::DEFAULT_CONFIG();
  settings["focus_delay_ms"] = 250;
  const SendResult result = send_symbol(link("fidelity", "NASDAQ"), settings, sending.services);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.ms, 412) << "measured on the services' clock";
  EXPECT_EQ(result.method, "Fake Keys");
  ASSERT_EQ(sending.backend.requests.size(), 1u);
  const typing::TypingRequest& request = sending.backend.requests[0];
  EXPECT_EQ(request.titles, (std::vector<std::string>{"Fidelity Trader+", "Trader+", "Active Trader Pro"}));
  EXPECT_EQ(request.executables,
            (std::vector<std::string>{"Fidelity Trader+.exe", "FidelityTraderPlus.exe", "ActiveTraderPro.exe"}));
  EXPECT_EQ(dispatch::describe_plan(request.plan), "select_all; type AAPL; sleep 0.15; enter")
      << "only tradingview takes the exchange";
  EXPECT_DOUBLE_EQ(request.focus_delay_s, 0.25);
  EXPECT_EQ(sending.log.lines(), std::vector<std::string>{});
}

// The setting is clamped and then turned into seconds: -40 becomes 0, 600000 becomes 5000 and so
// 5.0 s. A JSON true counts as the number 1, hence 0.001 s.
TEST(SendSymbol, FocusDelayIsAWholeNumberOfMillisecondsFromZeroToFiveSeconds) {
  struct Row {
    const char* name;
    Json value;
    double seconds;
  };
  const Row rows[] = {{"default", nullptr, 0.12},     {"negative", -40, 0.0},   {"true", true, 0.001},
                      {"at the cap", 5000, 5.0},         {"above it", 600000, 5.0},
                      {"far above it", 1'000'000'000'000LL, 5.0}};
  for (const Row& row : rows) {
    Sending sending;
    Json settings = settings::DEFAULT_CONFIG();
    // A null row means "leave the default in place", which gives 0.12 s; null itself is not tried
    // as a setting.
    if (!row.value.is_null()) settings["focus_delay_ms"] = row.value;
    send_symbol(link("tradingview", "NASDAQ"), settings, sending.services);
    ASSERT_EQ(sending.backend.requests.size(), 1u) << "case: " << row.name;
    EXPECT_DOUBLE_EQ(sending.backend.requests[0].focus_delay_s, row.seconds) << "case: " << row.name;
    EXPECT_EQ(dispatch::describe_plan(sending.backend.requests[0].plan), "type NASDAQ:AAPL; sleep 0.35; enter");
  }
}

TEST(SendSymbol, BackendFailuresBecomeReasonCodes) {
  struct Row {
    const char* name;
    FakeBackend::Behaviour behaviour;
    std::string error;
    std::vector<std::string> log;
  };
  const Row rows[] = {
      {"own reason", FakeBackend::Behaviour::fail_with_reason, "window_not_found", {}},
      {"empty reason", FakeBackend::Behaviour::fail_without_reason, "typing_failed", {}},
      {"raised", FakeBackend::Behaviour::throw_error, "typing_failed", {"typing failed: cannot start the typing tool"}},
  };
  for (const Row& row : rows) {
    Sending sending(row.behaviour);
    sending.backend.typing_time = 30ms;
    const SendResult result = send_symbol(link("tradingview"), settings::DEFAULT_CONFIG(), sending.services);
    EXPECT_FALSE(result.ok) << "case: " << row.name;
    EXPECT_EQ(result.error, row.error) << "case: " << row.name;
    EXPECT_EQ(result.ms, 30) << "case: " << row.name;
    EXPECT_EQ(result.method, "Fake Keys") << "case: " << row.name;
    EXPECT_EQ(sending.log.lines(), row.log) << "case: " << row.name;
    // Comes after the log check on purpose: it sends a second time through the same services, and
    // in the "raised" case that would add a second log line.
    EXPECT_EQ(type_symbol("tradingview", "AAPL", settings::DEFAULT_CONFIG(), sending.services), false);
  }
}

// Both ways of missing a turn give the same error code, typing_failed; only the log line tells
// them apart.
TEST(SendSymbol, ADispatchThatGetsNoTurnIsNotTypedAndSaysWhy) {
  struct Row {
    const char* name;
    StillWanted still_wanted;
    std::string line;
  };
  const Row rows[] = {
      {"the limit passed", {}, "not typing AAPL -> tws: another dispatch was still typing after 100 ms"},
      {"the page went away", [] { return false; },
       "not typing AAPL -> tws: its connection closed while it waited for its turn"},
  };
  for (const Row& row : rows) {
    Sending sending;
    // The test takes the turn itself and keeps it to the end of the loop body, so send_symbol
    // below has to wait. With an empty still_wanted the wait runs to its limit; with one that
    // returns false it ends because nobody wants the dispatch any more.
    std::optional<TypingTurn> typing(sending.typing_lock.wait_for_turn({}, sending.log));
    const SendResult result = send_symbol(link("tws"), settings::DEFAULT_CONFIG(), sending.services, row.still_wanted);
    EXPECT_FALSE(result.ok) << "case: " << row.name;
    EXPECT_EQ(result.error, "typing_failed") << "case: " << row.name;
    EXPECT_EQ(result.method, "Fake Keys") << "case: " << row.name;
    EXPECT_TRUE(sending.backend.requests.empty()) << "case: " << row.name;
    EXPECT_EQ(sending.log.lines(), std::vector<std::string>{row.line}) << "case: " << row.name;
  }
}

TEST(SendSymbol, TheMethodIsTheBackendsForTheseSettings) {
  Sending sending;
  Json settings = settings::DEFAULT_CONFIG();
  settings["macos_backend"] = "applescript";
  // The target is das, yet the backend's name comes back: under the default settings this target
  // is typed as keystrokes.
  EXPECT_EQ(send_symbol(link("das"), settings, sending.services).method, "Fake Script");
  EXPECT_EQ(typing_method_name(settings, sending.services), "Fake Script");
  EXPECT_EQ(typing_method_name(settings::DEFAULT_CONFIG(), sending.services), "Fake Keys");
}

TEST(SendSymbol, DasChannelSendsTheLineAndTypesNothing) {
  testing_support::TcpListener das;
  Sending sending;
  const SendResult result = send_symbol(link("das", "NASDAQ"), settings_with_das(das.port()), sending.services);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.method, "DAS command channel");
  EXPECT_EQ(result.ms, 0) << "the channel's own measure, on a clock that did not move";
  // 29 is the length of the whole line: 27 characters plus the carriage return and line feed.
  // Waiting for all of them keeps the comparison below from seeing a partial line.
  ASSERT_TRUE(das.wait_for_total_bytes(29));
  EXPECT_EQ(das.all_received(), "SCRIPT Montage1 SYMBOL AAPL\r\n") << "the exchange never reaches the channel";
  EXPECT_TRUE(sending.backend.requests.empty());
}

// A channel failure shows only in the log. The result is the one from typing: ok, the backend's
// method name and its 5 ms.
TEST(SendSymbol, DasFailuresAreLoggedAndFallBackToKeystrokes) {
  testing_support::TcpListener listener;
  struct Row {
    const char* name;
    Json settings;
    std::vector<std::string> log;
  };
  const Row rows[] = {
      {"nothing listens", settings_with_das(closed_port()),
       {"DAS command channel unavailable (das_cmd_unreachable) \u2014 falling back to keystrokes"}},
      {"montage a number", settings_with_das(listener.port(), 2),
       {"DAS command channel refused to build a command: montage must be 1-32 chars of letters/digits/space/_/-",
        "DAS command channel unavailable (das_cmd_bad_config) \u2014 falling back to keystrokes"}},
  };
  for (const Row& row : rows) {
    Sending sending;
    sending.backend.typing_time = 5ms;
    const SendResult result = send_symbol(link("das"), row.settings, sending.services);
    EXPECT_TRUE(result.ok) << "case: " << row.name;
    EXPECT_EQ(result.method, "Fake Keys") << "case: " << row.name;
    EXPECT_EQ(result.ms, 5) << "case: " << row.name;
    EXPECT_EQ(sending.backend.requests.size(), 1u) << "case: " << row.name;
    EXPECT_EQ(sending.log.lines(), row.log) << "case: " << row.name;
  }
  // The bad montage is refused before any connection is opened, so the listener saw no one.
  EXPECT_EQ(listener.accept_count(), 0u);
}

TEST(SendSymbol, OnlyTheDasTargetWithTheChannelEnabledUsesIt) {
  testing_support::TcpListener das;
  Json disabled = settings_with_das(das.port());
  // The string "true" is not the boolean true, and the channel stays off.
  disabled["das_cmd"]["enabled"] = "true";
  for (const auto& [target, settings] : {std::pair<std::string, Json>{"tradingview", settings_with_das(das.port())},
                                         std::pair<std::string, Json>{"das", disabled}}) {
    Sending sending;
    const SendResult result = send_symbol(link(target), settings, sending.services);
    EXPECT_EQ(result.method, "Fake Keys") << target;
    EXPECT_EQ(sending.backend.requests.size(), 1u) << target;
    // An unused channel is not a failed one, so no fallback line is logged, unlike in the test
    // above.
    EXPECT_EQ(sending.log.lines(), std::vector<std::string>{}) << target;
  }
  EXPECT_EQ(das.accept_count(), 0u);
}

// The Linux backend behind the same seam, with a search path that holds no xdotool.
class SendWithoutXdotool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv runs, because the pointer from getenv may not survive a
    // change to the variable.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    std::filesystem::create_directory(home_.path() / "no-tools");
    ::setenv("PATH", (home_.path() / "no-tools").c_str(), 1);
  }
  // The environment belongs to the whole process, so later tests would otherwise run with the
  // empty search path.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  testing_support::TempHome home_;
  std::string saved_path_;
  FakeClock clock_;
  RecordingLog log_;
  typing::XdotoolBackend backend_{common::system_process_runner(), log_, clock_};
  das::DasChannel das_{das::native_das_socket_ops(), clock_};
  TypingLock typing_lock_;
  SendServices services_{log_, das_, backend_, clock_, typing_lock_};
};

TEST_F(SendWithoutXdotool, TypingIntoTheFocusedWindowWaitsForTheFocusDelayFirst) {
  Json settings = settings::DEFAULT_CONFIG();
  settings["focus_delay_ms"] = 150;
  const SendResult result = send_symbol(link("generic"), settings, services_);
  EXPECT_EQ(result.error, "xdotool_missing");
  EXPECT_EQ(result.method, "Linux xdotool");
  EXPECT_EQ(result.ms, 150) << "the pause comes before the tool is looked for";
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>{150ms});
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"xdotool is not installed (sudo apt install xdotool) -- not typing"});
}

// The value still fits a signed 64-bit integer, but as nanoseconds it would not: those end near
// 9.2e9 s. The cap therefore has to apply before the delay becomes a clock duration.
TEST_F(SendWithoutXdotool, AFocusDelayBeyondAnyRealWaitIsCappedInsteadOfHoldingTypingForGood) {
  Json settings = settings::DEFAULT_CONFIG();
  settings["focus_delay_ms"] = 9'000'000'000'000'000'000LL;  // 9e15 s: more nanoseconds than the clock counts
  EXPECT_FALSE(type_symbol("generic", "AAPL", settings, services_));
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>{5s});
}

// Two ways to get no pause: tradingview has a window to activate, so its 150 ms delay is not
// slept, and generic with a delay of 0 makes no sleep call at all, not even one of zero length.
TEST_F(SendWithoutXdotool, AWindowToActivateNeedsNoPause) {
  Json settings = settings::DEFAULT_CONFIG();
  settings["focus_delay_ms"] = 150;
  EXPECT_EQ(type_symbol_ex("tradingview", "AAPL", settings, std::nullopt, services_).reason, "xdotool_missing");
  settings["focus_delay_ms"] = 0;
  EXPECT_FALSE(type_symbol("generic", "AAPL", settings, services_));
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>{});
}

}  // namespace
}  // namespace quillmere::send
