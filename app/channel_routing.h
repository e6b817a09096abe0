#pragma once
// The settings' "channel_routing" as the protocol path, the start warnings and the doctor read it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace quillmere::app {

// The name a channel is routed to; "off" when the routing, or the channel's entry, is missing or no text.
std::string routed_target(const Json& settings, std::string_view channel);

// True for the names a route may hold: every target, and "off".
bool is_known_route(std::string_view name);

// "das, tws, ..., generic, or off": the names a route may hold, for the messages that advise on one.
std::string known_routes_text();

// The channels whose routing names something that is neither a target nor "off", with that name.
std::vector<std::pair<std::string, std::string>> channels_routed_to_unknown_targets(const Json& settings);

}  // namespace quillmere::app
