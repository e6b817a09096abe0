// A link clicked in a browser runs the program with no terminal: when it fails, the reason reaches the
// desktop as a notification of the session bus's notification service (a real dunst on a real X display
// and a bus of the test's own), read back from dunst's history. A successful link shows nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/notification_daemon.h"
#include "support/program_parts.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/x_session.h"
#include "typing/linux_notice.h"

namespace quillmere {
namespace {

using testing_support::EnvChanges;
using testing_support::NotificationDaemon;
using testing_support::run_program;
using testing_support::XSession;

std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += word + " ";
  return text;
}

class LinkFailureNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    if (auto missing = NotificationDaemon::missing_tools(); !missing.empty()) {
      GTEST_SKIP() << "missing: " << join(missing)
                   << "(apt-get install dunst dbus-daemon dbus-bin libglib2.0-bin)";
    }
    session_.emplace();
  }

  // As a browser starts the link handler: the desktop's display and session bus, output not on a terminal.
  EnvChanges env(const NotificationDaemon* bus) const {
    EnvChanges changes{{"HOME", home_.path().string()},
                       {"DISPLAY", session_->display()},
                       {"XDG_RUNTIME_DIR", std::nullopt},
                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                       {"QUILLMERE_CONNECTOR_PORT", std::nullopt}};
    if (bus != nullptr) changes["DBUS_SESSION_BUS_ADDRESS"] = bus->bus_address();
    return changes;
  }
  std::string log_line() const { return "\nLog: " + home_.log_path().string(); }

  testing_support::TempHome home_;
  std::optional<XSession> session_;
};

TEST_F(LinkFailureNotice, AFailedLinkAndABadLinkAreShownWithTheirReasons) {
  NotificationDaemon dunst(session_->display());
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  session_->open_recording_window("Notes");  // no TradingView window

  auto failed = run_program({"quillmere://link/aapl?channel=red"}, env(&dunst));
  auto bad = run_program({"quillmere://link/1AB?channel=red&it's=<b>"}, env(&dunst));

  EXPECT_EQ(failed.exit_status, 1) << failed.out;
  EXPECT_EQ(bad.exit_status, 2) << bad.out;
  const auto notifications = dunst.received();
  ASSERT_EQ(notifications.size(), 2U) << home_.read_log();
  EXPECT_EQ(notifications[0].appname, "Quillmere Connector");
  EXPECT_EQ(notifications[0].summary, "Quillmere link failed: AAPL was not typed into tradingview");
  EXPECT_EQ(
      notifications[0].body,
      "window_not_found \u2014 no tradingview window is open (no window title matches it). Open it and click "
      "the link again." +
          log_line());
  EXPECT_EQ(notifications[1].summary, "Quillmere link not understood: nothing was typed");
  // dunst reads the body as markup: the link's own "&", "<" and ">" arrive escaped and show as typed.
  EXPECT_EQ(
      notifications[1].body,
      "\"quillmere://link/1AB?channel=red&amp;it's=&lt;b&gt;\" is not a valid link (a valid one looks like "
      "quillmere://link/AAPL?channel=red)." +
          log_line());
  // The log lines stay as they were.
  const std::string log = home_.read_log();
  EXPECT_NE(log.find(" protocol dispatch: AAPL -> tradingview FAILED\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" bad protocol URL: \"quillmere://link/1AB?channel=red&it's=<b>\"\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("no desktop notification"), std::string::npos) << log;
}

TEST_F(LinkFailureNotice, SuccessfulAndRoutedOffLinksStaySilent) {
  NotificationDaemon dunst(session_->display());
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto target = session_->open_recording_window("TradingView");

  auto typed = run_program({"quillmere://link/msft?channel=red"}, env(&dunst));
  auto off = run_program({"quillmere://link/msft?channel=green"}, env(&dunst));

  EXPECT_EQ(typed.exit_status, 0) << typed.out;
  EXPECT_EQ(off.exit_status, 0) << off.out;
  EXPECT_EQ(XSession::read_recording(target.file, 5), "MSFT\n");
  EXPECT_TRUE(dunst.received().empty());
}

// A trader who runs the link in a terminal reads the log lines there; nothing pops up as well.
TEST_F(LinkFailureNotice, AFailureOnATerminalIsNotShownTwice) {
  NotificationDaemon dunst(session_->display());
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  // script(1) gives the program a pseudo-terminal as its output.
  auto run = testing_support::run_command(
      {"script", "--quiet", "--return", "--command",
       std::string(QUILLMERE_PROGRAM) + " 'quillmere://link/AAPL?channel=red'", "/dev/null"},
      env(&dunst));
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_NE(run.out.find("protocol dispatch: AAPL -> tradingview FAILED"), std::string::npos) << run.out;
  EXPECT_TRUE(dunst.received().empty());
}

TEST_F(LinkFailureNotice, WithoutANotificationServiceTheLinkEndsAsBeforeAndSaysWhy) {
  NotificationDaemon bare_bus(session_->display(), /*with_dunst=*/false);
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  struct Case {
    const char* name;
    const NotificationDaemon* bus;
    std::string line;
  } cases[] = {
      {"a bus without the service", &bare_bus,
       "no desktop notification: no notification service runs on the session bus"},
      {"no bus at all", nullptr, "no desktop notification: no session bus"},
  };
  for (const auto& row : cases) {
    std::filesystem::remove(home_.log_path());
    auto run = run_program({"quillmere://link/AAPL?channel=red"}, env(row.bus));
    EXPECT_EQ(run.exit_status, 1) << "case: " << row.name;
    const std::string log = home_.read_log();
    const auto dispatched = log.find(" protocol dispatch: AAPL -> tradingview FAILED\n");
    const auto why = log.find(" " + row.line + "\n");
    EXPECT_NE(dispatched, std::string::npos) << "case: " << row.name << "\n" << log;
    EXPECT_NE(why, std::string::npos) << "case: " << row.name << "\n" << log;
    EXPECT_LT(dispatched, why) << "case: " << row.name;
  }
}

// The figure: how long one notice takes from the call to dunst's answer, the tool's start included.
TEST_F(LinkFailureNotice, RoundTripFigure) {
  NotificationDaemon dunst(session_->display());
  const typing::SessionBus bus{dunst.bus_address(), std::nullopt};
  testing_support::RecordingLog log;
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    typing::show_desktop_notice("Quillmere link failed: T" + std::to_string(i) + "\nwhy", bus,
                                common::system_process_runner(), log);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // With markup characters in the body, the service is asked first whether it reads markup.
  const auto start = std::chrono::steady_clock::now();
  typing::show_desktop_notice("Quillmere link not understood\n'a&b'", bus, common::system_process_runner(),
                              log);
  const double with_question =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(dunst.received().size(), 6U);
  std::sort(ms.begin(), ms.end());
  std::cout << "notification round trip: median " << ms[2] << " ms (min " << ms[0] << ", max " << ms[4]
            << "); with the markup question " << with_question << " ms\n";
}

}  // namespace
}  // namespace quillmere
