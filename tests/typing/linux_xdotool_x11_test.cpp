// The xdotool backend against real xdotool, a real X server (Xvfb), a real window manager (openbox)
// and real terminal windows that record what they receive.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/plan_steps.h"
#include "support/temp_home.h"
#include "support/x_session.h"
#include "typing/linux_xdotool.h"
#include "typing/x11_session.h"
#include "typing/x11_target.h"

namespace quillmere::typing {
namespace {

using dispatch::PlanStep;
using testing_support::XSession;

using namespace testing_support::plan_steps;

// Runs real commands and keeps what each gave.
class RecordingRunner : public common::ProcessRunner {
 public:
  struct Call {
    std::vector<std::string> argv;
    common::ProcessResult result;
  };
  common::ProcessResult run(const std::vector<std::string>& argv,
                            std::optional<std::chrono::milliseconds> limit) override {
    common::ProcessResult result = common::system_process_runner().run(argv, limit);
    calls.push_back({argv, result});
    return result;
  }
  std::vector<Call> calls;
};

class LinuxXdotoolOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    session_.emplace();
  }

  testing_support::TempHome home_;
  settings::FileLog log_{home_.log_path().string(), "\n"};
  const common::Clock& clock_ = common::steady_clock();
  std::optional<XSession> session_;
};

TEST_F(LinuxXdotoolOnX11, ActivatesTheTargetWindowAndTypesIntoIt) {
  auto target = session_->open_recording_window("TradingView");
  auto other = session_->open_recording_window("Notes");  // opened last, so it has the focus
  ASSERT_EQ(session_->active_window(), other.id);

  TypeResult result = _type_linux({"TradingView"}, {type("AAPL"), sleep(0.35), enter}, common::system_process_runner(), log_, clock_);

  EXPECT_TRUE(result.ok) << home_.read_log();
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");
  EXPECT_EQ(session_->active_window(), target.id);
  EXPECT_EQ(XSession::read_recording(other.file, 0), "");
}

TEST_F(LinuxXdotoolOnX11, RunsASplitPlanWithEscapeAndPauses) {
  auto target = session_->open_recording_window("Webull");
  // The rest of a split symbol may start with "-": it is typed as text, not read as an option.
  TypeResult result =
      _type_linux({"Webull"}, {escape, sleep(0.08), type("C"), sleep(0.15), type("-J"), sleep(0.3), enter}, common::system_process_runner(), log_, clock_);
  EXPECT_TRUE(result.ok) << home_.read_log();
  // The terminal passes Escape on as its byte, ahead of the symbol.
  EXPECT_EQ(XSession::read_recording(target.file, 6), "\x1b" "C-J\n");
}

TEST_F(LinuxXdotoolOnX11, FindsTitlesThatHoldPatternCharacters) {
  struct Case {
    const char* title;
    std::vector<std::string> alternatives;
  };
  const Case cases[] = {
      {"Fidelity Trader+", {"Fidelity Trader+", "Trader+", "Active Trader Pro"}},
      // Unescaped, this title is a pattern that does not even match itself.
      {"Level 2 (AAPL) [$5.00]", {"Level 2 (AAPL) [$5.00]"}},
  };
  for (const Case& row : cases) {
    auto target = session_->open_recording_window(row.title);
    TypeResult result = _type_linux(row.alternatives, {select_all, type("AAPL"), sleep(0.15), enter}, common::system_process_runner(), log_, clock_);
    EXPECT_TRUE(result.ok) << "case: " << row.title << "\n" << home_.read_log();
    // Ctrl+A arrives as its control byte.
    EXPECT_EQ(XSession::read_recording(target.file, 6), "\x01" "AAPL\n") << "case: " << row.title;
  }
}

TEST_F(LinuxXdotoolOnX11, NoMatchingWindowTypesNothing) {
  auto window = session_->open_recording_window("TradingView");
  TypeResult result = _type_linux({"thinkorswim", "Trader Workstation"}, {type("AAPL"), enter}, common::system_process_runner(), log_, clock_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "window_not_found");
  EXPECT_NE(home_.read_log().find(" xdotool found no window matching ['thinkorswim', 'Trader Workstation']\n"),
            std::string::npos)
      << home_.read_log();
  EXPECT_EQ(XSession::read_recording(window.file, 0), "");
}

// Started outside the desktop session (no DISPLAY): the window is open, but the real tool's own
// complaint tells why it was not found.
TEST_F(LinuxXdotoolOnX11, ADisplayTheToolCannotReachIsNamedBeforeNoWindowFound) {
  auto window = session_->open_recording_window("TradingView");
  ::unsetenv("DISPLAY");
  TypeResult result = _type_linux({"TradingView"}, {type("AAPL"), enter}, common::system_process_runner(), log_, clock_);
  ::setenv("DISPLAY", session_->display().c_str(), 1);
  EXPECT_EQ(result.reason, "window_not_found");
  const std::string log = home_.read_log();
  const auto cause = log.find(" xdotool search failed: \"Error: Can't open display: (null)\"\n");
  ASSERT_NE(cause, std::string::npos) << log;
  EXPECT_GT(log.find(" xdotool found no window matching ['TradingView']\n"), cause) << log;
  EXPECT_NE(log.find(" xdotool found no window matching ['TradingView']\n"), std::string::npos) << log;
  EXPECT_EQ(XSession::read_recording(window.file, 0), "");
}

TEST_F(LinuxXdotoolOnX11, WithoutTitlesTypesIntoTheFocusedWindow) {
  auto focused = session_->open_recording_window("Untitled - editor");
  ASSERT_EQ(session_->active_window(), focused.id);
  TypeResult result = _type_linux({}, {type("MSFT"), enter}, common::system_process_runner(), log_, clock_);
  EXPECT_TRUE(result.ok) << home_.read_log();
  EXPECT_EQ(XSession::read_recording(focused.file, 5), "MSFT\n");
}

// Activation waits for the window manager to confirm; a stopped one never does, and never moves the
// focus: the keys would reach the window that still has it.
TEST_F(LinuxXdotoolOnX11, AWindowManagerThatNoLongerAnswersGetsNoKeys) {
  auto target = session_->open_recording_window("TradingView");
  auto focused = session_->open_recording_window("Notes");
  session_->pause_window_manager();
  RecordingRunner runner;
  TypeResult by_tool = _type_linux({"TradingView"}, {type("AAPL"), enter}, runner, log_, clock_);
  const X11Load x11 = load_x11_api();
  ASSERT_TRUE(x11.api) << x11.problem;
  TypeResult in_process = _type_linux({"TradingView"}, {type("MSFT"), enter}, common::system_process_runner(),
                                      log_, clock_, Json::object(), x11.api.get());
  session_->resume_window_manager();

  EXPECT_EQ(by_tool.reason, "focus_timeout") << home_.read_log();
  ASSERT_GE(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[1].argv[1], "windowactivate");
  EXPECT_TRUE(runner.calls[1].result.timed_out);
  for (const auto& call : runner.calls) EXPECT_NE(call.argv[1], "type");
  EXPECT_EQ(in_process.reason, "focus_timeout") << home_.read_log();
  const std::string never =
      " window " + std::to_string(std::stoull(target.id)) + " never became active \u2014 not typing\n";
  const std::string log = home_.read_log();
  EXPECT_NE(log.find(never), std::string::npos) << log;
  EXPECT_NE(log.find(never, log.find(never) + 1), std::string::npos) << "both paths: " << log;
  EXPECT_EQ(XSession::read_recording(focused.file, 0), "");
  EXPECT_EQ(XSession::read_recording(target.file, 0), "");
}

// The in-process path against the real server and window manager.
class LinuxX11OnX11 : public LinuxXdotoolOnX11 {
 protected:
  void SetUp() override {
    LinuxXdotoolOnX11::SetUp();
    x11_ = load_x11_api();
    ASSERT_TRUE(x11_.api) << x11_.problem;
  }
  TypeResult type_in_process(const std::vector<std::string>& titles, const std::string& symbol) {
    return _type_linux(titles, {type(symbol), enter}, common::system_process_runner(), log_, clock_,
                       Json::object(), x11_.api.get());
  }

  X11Load x11_;
};

TEST_F(LinuxX11OnX11, RaisesTheTargetAndTypesIntoIt) {
  auto target = session_->open_recording_window("TradingView");
  auto other = session_->open_recording_window("Notes");
  ASSERT_EQ(session_->active_window(), other.id);
  RecordingRunner runner;
  TypeResult result = _type_linux({"TradingView"}, {type("AAPL"), sleep(0.35), enter}, runner, log_, clock_,
                                  Json::object(), x11_.api.get());
  EXPECT_TRUE(result.ok) << home_.read_log();
  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");
  EXPECT_EQ(session_->active_window(), target.id);
  EXPECT_EQ(XSession::read_recording(other.file, 0), "");
  // xdotool only typed.
  ASSERT_EQ(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[0].argv[1], "type");
}

// "DAS" is a word of "DAS Trader Pro", not of "My Dashboard": on both paths, whichever window came first.
TEST_F(LinuxX11OnX11, AnAlternativeMatchesWholeWordsOnBothPaths) {
  for (bool dashboard_first : {true, false}) {
    session_.reset();
    session_.emplace();  // a desktop of its own for each order
    std::optional<XSession::RecordingWindow> dashboard, das;
    if (dashboard_first) dashboard = session_->open_recording_window("My Dashboard - Chromium");
    das = session_->open_recording_window("DAS Trader Pro");
    if (!dashboard_first) dashboard = session_->open_recording_window("My Dashboard - Chromium");
    const auto notes = session_->open_recording_window("Notes");
    for (bool in_process : {true, false}) {
      // Notes has the focus before each dispatch.
      common::system_process_runner().run({"xdotool", "windowactivate", "--sync", notes.id},
                                          std::chrono::seconds(5));
      TypeResult result =
          _type_linux({"das"}, {type(in_process ? "AAPL" : "MSFT"), enter}, common::system_process_runner(),
                      log_, clock_, Json::object(), in_process ? x11_.api.get() : nullptr);
      EXPECT_TRUE(result.ok) << "dashboard first: " << dashboard_first << ", in-process: " << in_process;
    }
    EXPECT_EQ(XSession::read_recording(das->file, 10), "AAPL\nMSFT\n")
        << "dashboard first: " << dashboard_first;
    EXPECT_EQ(XSession::read_recording(dashboard->file, 0), "") << "dashboard first: " << dashboard_first;
  }
}

TEST_F(LinuxX11OnX11, OnlyADashboardOpenIsNoDasWindow) {
  auto dashboard = session_->open_recording_window("My Dashboard - Chromium");
  for (bool in_process : {true, false}) {
    TypeResult result = _type_linux({"DAS"}, {type("AAPL"), enter}, common::system_process_runner(), log_,
                                    clock_, Json::object(), in_process ? x11_.api.get() : nullptr);
    EXPECT_EQ(result.reason, "window_not_found") << "in-process: " << in_process;
  }
  EXPECT_EQ(XSession::read_recording(dashboard.file, 0), "");
}

// The focus taken from the terminal that holds it, by the tree walk and the input focus.
TEST_F(LinuxX11OnX11, WithoutAWindowManagerTheFallbackTypesIntoTheTargetOnly) {
  session_.reset();
  session_.emplace(XSession::WindowManager::none);
  auto target = session_->open_recording_window("TradingView");
  auto focused = session_->open_recording_window("Notes");
  ASSERT_EQ(common::system_process_runner()
                .run({"xdotool", "windowfocus", "--sync", focused.id}, std::chrono::seconds(5))
                .exit_status,
            0);

  TypeResult by_tool =
      _type_linux({"TradingView"}, {type("MSFT"), enter}, common::system_process_runner(), log_, clock_);
  EXPECT_EQ(by_tool.reason, "focus_timeout") << "xdotool cannot activate without a window manager";
  TypeResult in_process = type_in_process({"TradingView"}, "AAPL");
  EXPECT_TRUE(in_process.ok) << home_.read_log();

  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");
  EXPECT_EQ(XSession::read_recording(focused.file, 0), "");
}

// Real time, except that a pause as long as a plan's last one first hands the focus to another window,
// as a user's click or a dialog would.
class FocusTakingClock final : public common::Clock {
 public:
  explicit FocusTakingClock(std::string window) : window_(std::move(window)) {}
  time_point now() const override { return common::steady_clock().now(); }
  void sleep_for(std::chrono::nanoseconds duration) const override {
    if (duration >= std::chrono::milliseconds(300)) {
      common::system_process_runner().run({"xdotool", "windowactivate", "--sync", window_}, std::chrono::seconds(5));
    }
    common::steady_clock().sleep_for(duration);
  }

 private:
  std::string window_;
};

TEST_F(LinuxX11OnX11, ReturnDoesNotFollowTheFocusToAnotherWindowDuringThePause) {
  auto target = session_->open_recording_window("TradingView");
  auto other = session_->open_recording_window("Notes");
  const FocusTakingClock clock(other.id);
  for (const bool in_process : {true, false}) {
    SCOPED_TRACE(in_process ? "in process" : "through xdotool");
    TypeResult result = _type_linux({"TradingView"}, {type("AAPL"), sleep(0.35), enter}, common::system_process_runner(),
                                    log_, clock, Json::object(), in_process ? x11_.api.get() : nullptr);
    EXPECT_EQ(result.reason, "focus_timeout");
    EXPECT_EQ(session_->active_window(), other.id);
    // Refused by the look after the pause, not by the wait for the focus before the plan.
    EXPECT_NE(home_.read_log().find(" window " + target.id +
                                    " is no longer active \u2014 not typing\n"),
              std::string::npos)
        << home_.read_log();
    std::filesystem::remove(home_.log_path());
  }
  // Return would have sent the other window an empty line; the target never got one either.
  EXPECT_EQ(XSession::read_recording(other.file, 0), "");
  EXPECT_EQ(XSession::read_recording(target.file, 0), "");
}

// A server that stops answering holds no call beyond the limit: the opening gives up, and a connection
// that is open is cut.
TEST_F(LinuxX11OnX11, AServerThatStopsAnsweringIsLeftInTime) {
  const X11Api& api = *x11_.api;
  X11Session open_before(api, std::chrono::milliseconds(2000));
  ASSERT_TRUE(open_before.is_open());
  session_->pause_server();
  const auto started = std::chrono::steady_clock::now();
  X11Session opened_after(api, std::chrono::milliseconds(200));
  open_before.answers_within(std::chrono::milliseconds(200));
  const std::optional<XWindow> focus = api.input_focus(open_before.connection());
  const auto took = std::chrono::steady_clock::now() - started;
  session_->resume_server();

  EXPECT_FALSE(opened_after.is_open());
  EXPECT_TRUE(opened_after.opening_timed_out());
  EXPECT_FALSE(focus.has_value());
  EXPECT_TRUE(open_before.was_cut());
  EXPECT_LT(took, std::chrono::seconds(3));
  // The server goes on serving others.
  auto window = session_->open_recording_window("TradingView");
  EXPECT_TRUE(type_in_process({"TradingView"}, "AAPL").ok) << home_.read_log();
  EXPECT_EQ(XSession::read_recording(window.file, 5), "AAPL\n");
}

// A dispatch that ends while the server has stopped answering is not held by the close: its last sync
// is given up after the close limit.
TEST_F(LinuxX11OnX11, AClosingConnectionIsNotHeldByAServerThatStoppedAnswering) {
  auto open = std::make_unique<X11Session>(*x11_.api, std::chrono::milliseconds(2000));
  ASSERT_TRUE(open->is_open());
  session_->pause_server();
  const auto started = std::chrono::steady_clock::now();
  open.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  session_->resume_server();
  EXPECT_LT(took, std::chrono::seconds(4));
}

}  // namespace
}  // namespace quillmere::typing
