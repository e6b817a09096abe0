#include "app/start_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"

namespace quillmere::app {
namespace {

Json routed(const Json& routing) {
  Json settings = settings::DEFAULT_CONFIG();
  for (const auto& [channel, target] : routing.items()) settings["channel_routing"][channel] = target;
  return settings;
}

const std::string NO_DISPLAY =
    "DISPLAY is not set \u2014 xdotool cannot reach an X11 desktop, so every dispatch will fail; start the "
    "connector from your desktop session (quillmere-connector --doctor checks it)";
const std::string NO_XDOTOOL =
    "xdotool is not installed \u2014 every dispatch will fail with xdotool_missing (sudo apt install xdotool)";

std::string unknown_target(const std::string& channel, const std::string& quoted_target) {
  return "channel " + channel + " is routed to " + quoted_target +
         ", which is no known target \u2014 links on it type into whichever window has the focus (known: das, "
         "tws, webull, lightspeed, thinkorswim, tradingview, fidelity, generic, or off)";
}

TEST(StartWarnings, NameWhatWouldMakeTypingFailOrGoAstray) {
  struct Case {
    const char* name;
    StartCircumstances circumstances;
    Json settings;
    std::vector<std::string> warnings;
  } cases[] = {
      {"all well", {"Linux", ":0", true}, settings::DEFAULT_CONFIG(), {}},
      {"no DISPLAY", {"Linux", std::nullopt, true}, settings::DEFAULT_CONFIG(), {NO_DISPLAY}},
      {"no xdotool", {"Linux", ":0", false}, settings::DEFAULT_CONFIG(), {NO_XDOTOOL}},
      {"another system takes the Linux path", {"FreeBSD", std::nullopt, true}, settings::DEFAULT_CONFIG(),
       {NO_DISPLAY}},
      {"Windows has no such checks", {"Windows", std::nullopt, false}, routed({{"red", "x"}}), {}},
      {"macOS has no such checks", {"Darwin", std::nullopt, false}, routed({{"red", "x"}}), {}},
      {"a misspelt target", {"Linux", ":0", true}, routed({{"red", "tradingveiw"}}),
       {unknown_target("red", "'tradingveiw'")}},
      {"letter case counts", {"Linux", ":0", true}, routed({{"blue", "TradingView"}}),
       {unknown_target("blue", "'TradingView'")}},
      {"known targets, off and values that are no text say nothing", {"Linux", ":0", true},
       routed({{"red", "tradingview"}, {"blue", "generic"}, {"green", "off"}, {"pink", 7}, {"cyan", nullptr}}),
       {}},
      {"a channel outside the ten is never used", {"Linux", ":0", true}, routed({{"magenta", "x"}}), {}},
      {"everything at once, in order", {"Linux", std::nullopt, false},
       routed({{"white", "tws "}, {"default", "it's"}}),
       {NO_DISPLAY, NO_XDOTOOL, unknown_target("default", "\"it's\""), unknown_target("white", "'tws '")}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(start_warnings(row.circumstances, row.settings), row.warnings) << "case: " << row.name;
  }
}

}  // namespace
}  // namespace quillmere::app
