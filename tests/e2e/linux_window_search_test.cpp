// How the built program finds and raises the target window on a real X desktop: through libX11 inside
// the program, and with xdotool alone when libX11 cannot be loaded (a preload shim hides it).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing_support::EnvChanges;
using testing_support::ProgramRun;
using testing_support::run_command;
using testing_support::run_program;
using testing_support::XSession;

// Sends links through the built program on a real X desktop and reads back which terminal window
// received the typed text. link() and self_check() run the program with env(), which can preload
// the shim that hides libX11, while x() changes the desktop with outside commands. SetUp() writes
// the settings but starts no session, and env() reads the session's display, so a test must fill
// session_ before it calls any of these.
class LinuxWindowSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    if (!common::find_executable("xprop")) GTEST_SKIP() << "not installed: xprop (apt-get install x11-utils)";
    // A plan without pauses.
    home_.write_config(R"({"channel_routing": {"red": "tradingview"},
                           "target_options": {"tradingview": {"enter_delay_ms": 0}}})");
  }

  EnvChanges env(bool hide_libx11 = false) const {
    EnvChanges changes{{"HOME", home_.path().string()},
                       {"DISPLAY", session_->display()},
                       {"QUILLMERE_CONNECTOR_PORT", std::to_string(port_)}};
    if (hide_libx11) changes["LD_PRELOAD"] = QUILLMERE_HIDE_LIBX11;
    return changes;
  }
  ProgramRun link(const std::string& symbol, bool hide_libx11 = false) const {
    return run_program({"quillmere://link/" + symbol + "?channel=red"}, env(hide_libx11));
  }
  Json self_check(bool hide_libx11) const {
    const ProgramRun run = run_program({"--self-check"}, env(hide_libx11));
    // Skips whatever is printed before the JSON. Without a "{" find gives npos, and substr then
    // throws, which fails the test.
    return Json::parse(run.out.substr(run.out.find('{')));
  }
  static void x(const std::vector<std::string>& argv) {
    const ProgramRun run = run_command(argv, {}, 10s);
    // A failed ASSERT leaves only x(): the test is marked as failed, but its next lines still run.
    ASSERT_EQ(run.exit_status, 0) << argv[0] << " " << argv[1] << ": " << run.err;
  }

  testing_support::TempHome home_;
  int port_ = testing_support::free_port();
  std::optional<XSession> session_;
};

TEST_F(LinuxWindowSearch, AWindowTitledOnlyByNetWmNameIsFound) {
  session_.emplace();
  auto target = session_->open_recording_window("placeholder");
  x({"xprop", "-id", target.id, "-remove", "WM_NAME"});
  // The type 8u stores the title as UTF-8, which its dash needs. The window was opened as
  // "placeholder", so this property alone can match.
  x({"xprop", "-id", target.id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME",
     "AAPL 187.20 \u2014 TradingView"});
  auto other = session_->open_recording_window("Notes");
  const ProgramRun props = run_command({"xprop", "-id", target.id, "WM_NAME"}, {}, 10s);
  // Makes sure that WM_NAME is really gone; if it had been set again, the test would not show
  // which property was read.
  ASSERT_NE(props.out.find("not found"), std::string::npos) << props.out;

  const ProgramRun by_tool = link("MSFT", true);
  EXPECT_EQ(by_tool.exit_status, 1) << "xdotool's search reads WM_NAME alone";
  const ProgramRun in_process = link("AAPL");

  EXPECT_EQ(in_process.exit_status, 0) << in_process.out;
  // The run by xdotool sent MSFT, so a recording of AAPL alone shows that only the second run
  // typed here.
  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");
  EXPECT_EQ(XSession::read_recording(other.file, 0), "");
}

// The client list keeps the order in which the windows were first shown, so the same window is chosen
// whichever was active last.
TEST_F(LinuxWindowSearch, OfTwoMatchingWindowsTheFirstInTheClientListIsChosen) {
  session_.emplace();
  auto first = session_->open_recording_window("TradingView - first");
  auto second = session_->open_recording_window("TradingView - second");
  // The second window must be active at the start; otherwise a program that simply took the active
  // window could pass.
  ASSERT_EQ(session_->active_window(), second.id);

  EXPECT_EQ(link("AAPL").exit_status, 0);
  // The first link left the first window active, so the second is activated again to put the same
  // question to the next link.
  x({"xdotool", "windowactivate", "--sync", second.id});
  EXPECT_EQ(link("MSFT").exit_status, 0);

  EXPECT_EQ(XSession::read_recording(first.file, 10), "AAPL\nMSFT\n");
  EXPECT_EQ(XSession::read_recording(second.file, 0), "");
  EXPECT_EQ(session_->active_window(), first.id);
}

TEST_F(LinuxWindowSearch, WithoutAWindowManagerTheTextArrivesThroughTheFallbackAlone) {
  session_.emplace(XSession::WindowManager::none);
  auto target = session_->open_recording_window("TradingView");
  auto focused = session_->open_recording_window("Notes");
  // windowfocus sets the input focus directly, whereas windowactivate needs a window manager. With
  // the focus on Notes, the text reaches the target only if the program moves it.
  x({"xdotool", "windowfocus", "--sync", focused.id});

  const ProgramRun run = link("AAPL");

  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");
  EXPECT_EQ(XSession::read_recording(focused.file, 0), "");
}

TEST_F(LinuxWindowSearch, WithoutLibX11TheXdotoolSearchTypesAsBeforeAndSaysSo) {
  session_.emplace();
  auto target = session_->open_recording_window("AAPL 187.20 - TradingView");
  auto other = session_->open_recording_window("Notes");

  const ProgramRun run = link("AAPL", true);

  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");
  EXPECT_EQ(XSession::read_recording(other.file, 0), "");
  EXPECT_EQ(self_check(true)["typing_window_search"], "xdotool");
  EXPECT_EQ(self_check(false)["typing_window_search"], "libx11");
  testing_support::RunningProgram server({}, env(true));
  EXPECT_TRUE(server.wait_for_output("libX11.so.6 cannot be loaded"));
  // Waited for in two pieces because the text between them, the loader's reason, is not fixed.
  EXPECT_TRUE(server.wait_for_output(" \u2014 windows are found with xdotool search instead\n"))
      << server.output();
  server.stop(SIGINT);
}

}  // namespace
}  // namespace quillmere
