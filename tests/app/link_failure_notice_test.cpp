/*
 * Checks what a user is told when a link types nothing: the wording for each reason code, the full
 * message for a failed or malformed link, and the choice of where to show it. All three are tested
 * through plain function calls, with no window, console or running program involved.
 */
#include "app/link_failure_notice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillmere::app {
namespace {

TEST(LinkFailureMessage, EveryReasonCodeHasItsOwnMeaning) {
  // The meaning of typing_failed doubles as the answer for unknown codes, so a listed code that
  // returns it has no text of its own.
  const std::string fallback = reason_meaning("typing_failed", "tws");
  std::set<std::string> meanings;
  for (const char* code :
       {"window_not_found", "focus_timeout", "unmappable_char", "input_blocked", "accessibility_denied",
        "automation_denied", "xdotool_missing", "das_cmd_bad_config", "das_cmd_unreachable"}) {
    const std::string meaning = reason_meaning(code, "tws");
    EXPECT_NE(meaning, fallback) << code;
    // insert reports false for a duplicate, so two codes sharing one wording fail here.
    EXPECT_TRUE(meanings.insert(meaning).second) << code;
  }
  EXPECT_EQ(reason_meaning("something_new", "tws"), fallback);
}

TEST(LinkFailureMessage, HeadlineThenTheCodeWithItsMeaningThenTheLog) {
  EXPECT_EQ(link_failure_message("AAPL", "tradingview", "focus_timeout", "/home/t/.quillmere-connector.log"),
            "Quillmere link failed: AAPL was not typed into tradingview\n"
            "focus_timeout \u2014 the tradingview window did not come to the front in time.\n"
            "Log: /home/t/.quillmere-connector.log");
  // A backend that gave no reason, and a routed target name with a line break of its own.
  EXPECT_EQ(link_failure_message("MSFT", "trading\nview", "", "L"),
            "Quillmere link failed: MSFT was not typed into 'trading\\nview'\n"
            "typing_failed \u2014 typing failed; the log says why.\nLog: L");
  // The carriage return must appear as the two characters \r, which keeps the link on one line of
  // the message.
  EXPECT_EQ(bad_link_message("quillmere://link/1A\r", "L"),
            "Quillmere link not understood: nothing was typed\n'quillmere://link/1A\\r' is not a valid link "
            "(a valid one looks like quillmere://link/AAPL?channel=red).\nLog: L");
}

TEST(LinkFailureScreen, AConsoleOfItsOwnWaitsATerminalShowsTheLogAndNoneGetsANotice) {
  // Both flags are true here and the first one decides; the second matters once the first is
  // false.
  EXPECT_EQ(link_failure_screen(true, true), LinkFailureScreen::own_console);
  EXPECT_EQ(link_failure_screen(false, true), LinkFailureScreen::terminal);
  EXPECT_EQ(link_failure_screen(false, false), LinkFailureScreen::notice);
}

}  // namespace
}  // namespace quillmere::app
