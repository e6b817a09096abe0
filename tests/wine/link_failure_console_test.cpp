// A quillmere:// link opened as a browser opens it on Windows: the registered command ("program" "%1")
// started by a program without a console, so that the connector gets a console window of its own,
// which would close with it. A failed link prints its reason there and waits for Enter; a link that typed closes at once.
// The console window is read back and Enter pressed in it by a small Win32 program (console_host).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "support/wine_prefix.h"
#include "support/x_session.h"

namespace quillmere::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string connector() { return (windows_build_dir() / "quillmere-connector.exe").string(); }
std::string console_host() { return (windows_build_dir() / "tests" / "console_host.exe").string(); }
std::string target_window() { return (windows_build_dir() / "tests" / "target_window.exe").string(); }

struct ConsoleReport {
  bool waiting = false;        // the window showed the wait for Enter
  bool still_waiting = false;  // and the program still ran a second later
  std::string exit;            // the exit status, or "none"
  std::string screen;          // what the console window showed
  std::string raw;
};

class LinkFailureConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (wine_skip_reason() || XSession::skip_reason() || !fs::exists(console_host())) return;
    desktop_ = new XSession();
    wine_ = new WinePrefix();
  }
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    if (auto reason = wine_skip_reason()) GTEST_SKIP() << *reason;
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    if (!fs::exists(console_host()))
      GTEST_SKIP() << console_host() << " is missing: build the windows preset";
    home_ = make_temp_dir("quillmere-wine-home");
    wine_->use_home(home_);
    write_file(home_ / ".quillmere-connector.json", R"({"channel_routing": {"red": "tradingview"}})");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  ConsoleReport open_link(const std::string& link) {
    const fs::path file = home_ / "console-report.txt";
    fs::remove(file);
    fs::remove(home_ / ".quillmere-connector.log");  // console_host waits for this link's outcome in it
    WineRun run = wine_->run({console_host(), WinePrefix::windows_path(file),
                              WinePrefix::windows_path(home_ / ".quillmere-connector.log"),
                              WinePrefix::windows_path(connector()), link},
                             {}, 120s);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    ConsoleReport report;
    report.raw = fs::exists(file) ? read_file(file) : "";
    report.waiting = report.raw.find("waiting: yes\n") == 0;
    report.still_waiting = report.raw.find("\nstill waiting: yes\n") != std::string::npos;
    const auto exit_at = report.raw.find("\nexit: ");
    if (exit_at != std::string::npos) {
      report.exit = report.raw.substr(exit_at + 7, report.raw.find('\n', exit_at + 1) - exit_at - 7);
    }
    const auto screen_at = report.raw.find("\nscreen:\n");
    if (screen_at != std::string::npos) report.screen = report.raw.substr(screen_at + 9);
    return report;
  }

  static XSession* desktop_;
  static WinePrefix* wine_;
  fs::path home_;
};

XSession* LinkFailureConsole::desktop_ = nullptr;
WinePrefix* LinkFailureConsole::wine_ = nullptr;

TEST_F(LinkFailureConsole, AFailedLinkKeepsItsWindowOpenWithTheReasonUntilEnter) {
  struct Case {
    const char* name;
    std::string link;
    std::string exit;
    std::vector<std::string> shown;
  } cases[] = {
      {"no target window",
       "quillmere://link/aapl?channel=red",
       "1",
       {"Quillmere link failed: AAPL was not typed into tradingview", "window_not_found ",
        "no tradingview window is open (no window title matches it). Open it and click the link again."}},
      {"a bad link",
       "quillmere://link/1AB?channel=red",
       "2",
       {"Quillmere link not understood: nothing was typed",
        "'quillmere://link/1AB?channel=red' is not a valid link"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const ConsoleReport report = open_link(row.link);
    EXPECT_TRUE(report.waiting) << report.raw;
    EXPECT_TRUE(report.still_waiting) << "Enter, not the end of input, ends the wait\n" << report.raw;
    EXPECT_EQ(report.exit, row.exit) << report.raw;
    for (const std::string& text : row.shown) EXPECT_NE(report.screen.find(text), std::string::npos) << text;
    EXPECT_NE(report.screen.find("Log: " + wine_->user_profile() + "/.quillmere-connector.log"),
              std::string::npos)
        << report.screen;
    EXPECT_NE(report.screen.find("Press Enter to close this window."), std::string::npos) << report.screen;
  }
}

TEST_F(LinkFailureConsole, ALinkThatTypedClosesItsWindowAtOnce) {
  const fs::path received = home_ / "received.txt";
  auto window = wine_->start({target_window(), "AAPL - TradingView", WinePrefix::windows_path(received)});
  for (int i = 0; i < 1500 && !fs::exists(received.string() + ".ready"); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(received.string() + ".ready")) << window->output();

  const ConsoleReport report = open_link("quillmere://link/aapl?channel=red");

  EXPECT_FALSE(report.waiting) << report.raw;
  EXPECT_EQ(report.exit, "0") << report.raw;
  EXPECT_EQ(XSession::read_recording(received, 5), "AAPL\n");
  EXPECT_NE(read_file(home_ / ".quillmere-connector.log").find("protocol dispatch: AAPL -> tradingview OK"),
            std::string::npos);
}

// Started with its output in a file (a script, a scheduled task), the program has no window to keep
// open: it ends at once with its usual status, and no wait is printed.
TEST_F(LinkFailureConsole, WithoutAWindowOfItsOwnAFailedLinkDoesNotWait) {
  WineRun run = wine_->run({connector(), "quillmere://link/aapl?channel=red"});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find("protocol dispatch: AAPL -> tradingview FAILED"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Press Enter"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace quillmere::testing_support
