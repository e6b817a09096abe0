#pragma once
// Warnings about the channel routing: a channel routed to a name that is no target types into whichever
// window has the focus, on every system. Said once at the start of the server, and by a link on such a
// channel before it types.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace quillmere::app {

// The warning for a channel routed to `target`, or nothing when that is a target or "off".
std::optional<std::string> routing_warning(const std::string& channel, const std::string& target);

// One warning for each channel routed to a name that is no target, in the order of the channels.
std::vector<std::string> routing_warnings(const Json& settings);

}  // namespace quillmere::app
