/*
 * Checks the warnings about channels routed to a target that is not known. Each row pairs a
 * settings document, the defaults with some routes laid over them, with the exact list of
 * sentences expected, so wording, quoting and order are all pinned down. The table goes through
 * the function for whole settings; the two closing checks call the one for a single channel.
 */
#include "app/start_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"

namespace quillmere::app {
namespace {

Json routed(const Json& routing) {
  Json settings = settings::DEFAULT_CONFIG();
  // Replaces only the channels given; the other default routes stay and must add no warning of
  // their own.
  for (const auto& [channel, target] : routing.items()) settings["channel_routing"][channel] = target;
  return settings;
}

// The target arrives with its quotes already on, because they vary: a target holding a single
// quote is shown in double quotes.
std::string unknown_target(const std::string& channel, const std::string& quoted_target) {
  return "channel " + channel + " is routed to " + quoted_target +
         ", which is no known target \u2014 links on it type into whichever window has the focus (known: das, "
         "tws, webull, lightspeed, thinkorswim, tradingview, fidelity, generic, or off)";
}

TEST(RoutingWarnings, NameEveryChannelThatWouldTypeBlind) {
  struct Case {
    const char* name;
    Json settings;
    std::vector<std::string> warnings;
  } cases[] = {
      {"defaults", settings::DEFAULT_CONFIG(), {}},
      {"a misspelt target", routed({{"red", "tradingveiw"}}), {unknown_target("red", "'tradingveiw'")}},
      {"letter case counts", routed({{"blue", "TradingView"}}), {unknown_target("blue", "'TradingView'")}},
      {"known targets, off and values that are no text say nothing",
       routed({{"red", "tradingview"}, {"blue", "generic"}, {"green", "off"}, {"pink", 7}, {"cyan", nullptr}}),
       {}},
      {"a channel outside the ten is never used", routed({{"magenta", "x"}}), {}},
      {"several, in the order of the channels", routed({{"white", "tws "}, {"default", "it's"}}),
       {unknown_target("default", "\"it's\""), unknown_target("white", "'tws '")}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(routing_warnings(row.settings), row.warnings) << "case: " << row.name;
  }
  EXPECT_EQ(routing_warning("red", "tradingveiw"), unknown_target("red", "'tradingveiw'"));
  // For a single channel, "nothing to say" is an empty optional, not an empty text.
  EXPECT_EQ(routing_warning("red", "off"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::app
