// The xdotool backend against real xdotool, a real X server (Xvfb), a real window manager (openbox)
// and real terminal windows that record what they receive.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/plan_steps.h"
#include "support/temp_home.h"
#include "support/x_session.h"
#include "typing/linux_xdotool.h"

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
  TypeResult result =
      _type_linux({"Webull"}, {escape, sleep(0.08), type("A"), sleep(0.15), type("APL"), sleep(0.3), enter}, common::system_process_runner(), log_, clock_);
  EXPECT_TRUE(result.ok) << home_.read_log();
  // The terminal passes Escape on as its byte, ahead of the symbol.
  EXPECT_EQ(XSession::read_recording(target.file, 6), "\x1b" "AAPL\n");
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

TEST_F(LinuxXdotoolOnX11, AWindowManagerThatNoLongerAnswersDoesNotHoldUpTheDispatch) {
  auto target = session_->open_recording_window("TradingView");
  auto focused = session_->open_recording_window("Notes");
  // Activation waits for the window manager to confirm; a stopped one never does.
  session_->pause_window_manager();
  RecordingRunner runner;
  TypeResult result = _type_linux({"TradingView"}, {type("AAPL"), enter}, runner, log_, clock_);
  session_->resume_window_manager();

  EXPECT_TRUE(result.ok) << home_.read_log();
  ASSERT_GE(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[1].argv[1], "windowactivate");
  EXPECT_TRUE(runner.calls[1].result.timed_out);
  // The plan went on after the time limit; the keys reached the window that still had the focus.
  EXPECT_EQ(runner.calls.size(), 4u);
  EXPECT_EQ(XSession::read_recording(focused.file, 5), "AAPL\n");
  EXPECT_EQ(XSession::read_recording(target.file, 0), "");
}

}  // namespace
}  // namespace quillmere::typing
