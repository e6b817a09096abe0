/*
 * Reads the channel routing out of the settings and judges the names found there. Reading and
 * judging are separate: routed_target returns a name as it stands, even an unknown one, and
 * is_known_route decides whether it is valid.
 */
#include "app/channel_routing.h"

#include <algorithm>

#include "common/joined.h"
#include "common/link_names.h"

namespace quillmere::app {

std::string routed_target(const Json& settings, std::string_view channel) {
  const auto routing = settings.find("channel_routing");
  if (routing == settings.end() || !routing->is_object()) return "off";
  const auto member = routing->find(channel);
  // A routing entry that is not a text names no target: the channel counts as switched off.
  if (member == routing->end() || !member->is_string()) return "off";
  return member->get<std::string>();
}

// The comparison is exact, so a difference in case or a stray space makes a name unknown.
bool is_known_route(std::string_view name) {
  return name == "off" ||
         std::find(common::BROKER_TARGETS.begin(), common::BROKER_TARGETS.end(), name) != common::BROKER_TARGETS.end();
}

std::string known_routes_text() { return common::joined(common::BROKER_TARGETS) + ", or off"; }

std::vector<std::pair<std::string, std::string>> channels_routed_to_unknown_targets(const Json& settings) {
  std::vector<std::pair<std::string, std::string>> unknown;
  for (const auto channel : common::LINK_CHANNELS) {
    // A missing entry comes back as "off", which is a known route, so only names actually written
    // in the settings can be listed.
    const std::string target = routed_target(settings, channel);
    if (!is_known_route(target)) unknown.emplace_back(channel, target);
  }
  return unknown;
}

}  // namespace quillmere::app
