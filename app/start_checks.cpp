/*
 * Finds channels routed to unknown targets and words a warning for each. routing_warnings takes
 * the candidates from the routing code and leaves the wording to routing_warning, which can also
 * be called for a single channel.
 */
#include "app/start_checks.h"

#include "app/channel_routing.h"
#include "common/log_safe.h"

namespace quillmere::app {

std::optional<std::string> routing_warning(const std::string& channel, const std::string& target) {
  if (is_known_route(target)) return std::nullopt;
  return "channel " + channel + " is routed to " + common::quoted_capped(target) +
         ", which is no known target \u2014 links on it type into whichever window has the focus (known: " +
         known_routes_text() + ")";
}

std::vector<std::string> routing_warnings(const Json& settings) {
  std::vector<std::string> warnings;
  for (const auto& [channel, target] : channels_routed_to_unknown_targets(settings)) {
    // routing_warning checks the target again, so a pair it finds known adds nothing to the list.
    if (auto warning = routing_warning(channel, target)) warnings.push_back(*warning);
  }
  return warnings;
}

}  // namespace quillmere::app
