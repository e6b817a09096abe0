/*
 * Checks which way a symbol is sent: over the DAS command channel or by keystrokes. A local
 * listener plays DAS, so a test can see the bytes that arrive and whether anyone connected at all.
 * The fixture hides xdotool, which makes the error xdotool_missing the sign that keystrokes were
 * tried. The log in the temporary home shows in which order the two ways were taken.
 */
#include "dispatch/send.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/settings.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"

namespace quillmere::dispatch {
namespace {

// Runs with a search path without xdotool: every keystroke attempt ends in xdotool_missing, which shows
// that the keystroke path was taken without needing a desktop.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv runs, since the pointer from getenv may not outlive a
    // change to the variable.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    std::filesystem::create_directory(home_.path() / "no-tools");
    ::setenv("PATH", (home_.path() / "no-tools").c_str(), 1);
  }
  // Runs even when an assertion ends a test early, so later tests in the same process do not
  // inherit the changed search path.
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The montage is a Json, not a string, so that a test can pass a value of the wrong type.
  Json settings_with_das(int port, Json montage = "Montage1") const {
    Json settings = settings::DEFAULT_CONFIG();
    settings["das_cmd"]["enabled"] = true;
    settings["das_cmd"]["port"] = port;
    settings["das_cmd"]["montage"] = montage;
    return settings;
  }

  static Dispatch link(std::string target, std::optional<std::string> exchange = std::nullopt) {
    return Dispatch{"AAPL", "red", std::move(target), false, std::move(exchange)};
  }

  testing_support::TempHome home_;
  std::string saved_path_;
};

TEST_F(SendTest, DasChannelSendsTheLineAndTypesNothing) {
  testing_support::TcpListener das;
  SendResult result = send_symbol(link("das", "NASDAQ"), settings_with_das(das.port()));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.method, "DAS command channel");
  EXPECT_GE(result.ms, 0);
  // The send can return before the listener has read anything, so wait for the full line: 27
  // characters plus the carriage return and line feed make 29 bytes.
  ASSERT_TRUE(das.wait_for_total_bytes(29));
  EXPECT_EQ(das.all_received(), "SCRIPT Montage1 SYMBOL AAPL\r\n") << "the exchange never reaches the channel";
  EXPECT_EQ(home_.read_log().find("xdotool"), std::string::npos) << home_.read_log();
}

TEST_F(SendTest, UnreachableDasFallsBackToKeystrokes) {
  int closed_port = 0;
  {
    // Takes a port from the system and gives it up at the end of the block, which leaves a number
    // where nothing listens.
    testing_support::TcpListener gone;
    closed_port = gone.port();
  }
  SendResult result = send_symbol(link("das"), settings_with_das(closed_port));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "xdotool_missing");
  EXPECT_EQ(result.method, "Linux xdotool");
  std::string log = home_.read_log();
  auto fallback = log.find(" DAS command channel unavailable (das_cmd_unreachable) \u2014 falling back to keystrokes\n");
  auto typing = log.find(" xdotool is not installed");
  ASSERT_NE(fallback, std::string::npos) << log;
  EXPECT_LT(fallback, typing);
}

// The number 2 is no valid montage, so the command is refused before a connection is made. The
// listener is there to prove it: it must count no connection.
TEST_F(SendTest, BadMontageIsRefusedThenFallsBack) {
  testing_support::TcpListener das;
  SendResult result = send_symbol(link("das"), settings_with_das(das.port(), 2));
  EXPECT_EQ(result.error, "xdotool_missing");
  std::string log = home_.read_log();
  auto refusal = log.find(
      " DAS command channel refused to build a command: montage must be 1-32 chars of letters/digits/space/_/-\n");
  auto fallback = log.find(" DAS command channel unavailable (das_cmd_bad_config) \u2014 falling back to keystrokes\n");
  ASSERT_NE(refusal, std::string::npos) << log;
  EXPECT_LT(refusal, fallback);
  EXPECT_EQ(das.accept_count(), 0u);
}

TEST_F(SendTest, OnlyTheDasTargetWithTheChannelEnabledUsesIt) {
  testing_support::TcpListener das;
  Json disabled = settings_with_das(das.port());
  // The text "true" does not enable the channel; only a JSON true does. The rest of the
  // configuration is usable, so the switch alone decides.
  disabled["das_cmd"]["enabled"] = "true";
  for (const auto& [target, settings] : {std::pair<std::string, Json>{"tradingview", settings_with_das(das.port())},
                                         std::pair<std::string, Json>{"das", disabled}}) {
    SCOPED_TRACE(target);
    SendResult result = send_symbol(link(target), settings);
    EXPECT_EQ(result.error, "xdotool_missing");
    EXPECT_EQ(result.method, "Linux xdotool");
  }
  EXPECT_EQ(das.accept_count(), 0u);
  EXPECT_EQ(home_.read_log().find("DAS command channel"), std::string::npos);
}

TEST_F(SendTest, TypingIntoTheFocusedWindowWaitsForTheFocusDelayFirst) {
  Json settings = settings::DEFAULT_CONFIG();
  settings["focus_delay_ms"] = 150;
  SendResult result = send_symbol(link("generic"), settings);
  EXPECT_EQ(result.error, "xdotool_missing");
  // The measured time includes the focus delay, so it shows that the pause happened even though no
  // key was typed.
  EXPECT_GE(result.ms, 150) << "the pause comes before the tool is looked for";
  // The same failure seen through the two direct calls: one gives the reason, the other only
  // false.
  EXPECT_EQ(type_symbol_ex("generic", "AAPL", settings, std::nullopt).reason, "xdotool_missing");
  EXPECT_FALSE(type_symbol("generic", "AAPL", settings));
}

TEST(TypingMethodName, IsTheLinuxToolHere) { EXPECT_EQ(typing_method_name(settings::DEFAULT_CONFIG()), "Linux xdotool"); }

}  // namespace
}  // namespace quillmere::dispatch
