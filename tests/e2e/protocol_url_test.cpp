// The protocol-URL path end to end: the built program, started as a browser would start it, finds a
// real window on a real X desktop, activates it and types the symbol.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace quillmere {
namespace {

using testing_support::EnvChanges;
using testing_support::run_program;
using testing_support::XSession;

class ProtocolUrlOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    session_.emplace();
  }

  EnvChanges env() const {
    return {{"HOME", home_.path().string()}, {"DISPLAY", session_->display()}, {"QUILLMERE_CONNECTOR_PORT", std::nullopt}};
  }

  testing_support::TempHome home_;
  std::optional<XSession> session_;
};

TEST_F(ProtocolUrlOnX11, TypesTheSymbolAndEnterIntoTheRoutedWindow) {
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto target = session_->open_recording_window("AAPL 187.20 \u25b2 0.4% Unnamed - TradingView");
  auto other = session_->open_recording_window("Notes");  // has the focus when the program starts

  auto run = run_program({"quillmere://link/aapl?channel=red"}, env());

  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(home_.read_log().find(" protocol dispatch: AAPL -> tradingview OK\n"), std::string::npos)
      << home_.read_log();
  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");
  EXPECT_EQ(XSession::read_recording(other.file, 0), "");
  EXPECT_EQ(session_->active_window(), target.id);
}

TEST_F(ProtocolUrlOnX11, FollowsEachTargetsOwnPlan) {
  // A plan without pauses for TradingView; webull keeps its default escape and split symbol.
  home_.write_config(R"({"channel_routing": {"red": "tradingview", "blue": "webull"},
                         "target_options": {"tradingview": {"enter_delay_ms": 0}}})");
  auto tradingview = session_->open_recording_window("TradingView");
  auto webull = session_->open_recording_window("Webull Desktop");

  // The browser may hand the URL over with quotes around it.
  auto first = run_program({"\"quillmere://link/msft?channel=red\""}, env());
  auto second = run_program({"quillmere://link/brk.b?channel=blue"}, env());

  EXPECT_EQ(first.exit_status, 0) << first.out;
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_EQ(XSession::read_recording(tradingview.file, 5), "MSFT\n");
  EXPECT_EQ(XSession::read_recording(webull.file, 7), "\x1b" "BRK.B\n");
  const std::string log = home_.read_log();
  EXPECT_NE(log.find(" protocol dispatch: MSFT -> tradingview OK\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" protocol dispatch: BRK.B -> webull OK\n"), std::string::npos) << log;
}

TEST_F(ProtocolUrlOnX11, NoTargetWindowFailsWithStatusOneAndTypesNothing) {
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto other = session_->open_recording_window("Notes");

  auto run = run_program({"quillmere://link/AAPL?channel=red"}, env());

  EXPECT_EQ(run.exit_status, 1) << run.out;
  const std::string log = home_.read_log();
  EXPECT_NE(log.find(" xdotool found no window matching ['TradingView']\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" protocol dispatch: AAPL -> tradingview FAILED\n"), std::string::npos) << log;
  EXPECT_EQ(XSession::read_recording(other.file, 0), "");
}

// A link has no start lines above it, so a misspelt routing is named by the link itself before it types.
TEST_F(ProtocolUrlOnX11, ARoutingTypoIsNamedBeforeTheLinkTypesIntoTheFocusedWindow) {
  home_.write_config(R"({"channel_routing": {"red": "tradingveiw"}, "focus_delay_ms": 0})");
  auto focused = session_->open_recording_window("Notes");

  auto run = run_program({"quillmere://link/AAPL?channel=red"}, env());

  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string log = home_.read_log();
  const auto warning = log.find(
      " channel red is routed to 'tradingveiw', which is no known target \u2014 links on it type into whichever "
      "window has the focus (known: das, tws, webull, lightspeed, thinkorswim, tradingview, fidelity, generic, "
      "or off)\n");
  const auto dispatched = log.find(" protocol dispatch: AAPL -> tradingveiw OK\n");
  ASSERT_NE(warning, std::string::npos) << log;
  ASSERT_NE(dispatched, std::string::npos) << log;
  EXPECT_LT(warning, dispatched);
  EXPECT_EQ(XSession::read_recording(focused.file, 5), "AAPL\n");
}

}  // namespace
}  // namespace quillmere
