#pragma once
// Validation of the two forms in which a request to type arrives: a websocket link message and a
// protocol URL. Pure functions: no settings, no log, no state; a rejection is simply nothing.
#include <optional>
#include <string>
#include <string_view>

#include "common/link_names.h"

namespace quillmere::dispatch {

using common::BROKER_TARGETS;
using common::LINK_CHANNELS;
using common::MAX_MESSAGE_BYTES;

struct Dispatch {
  std::string symbol;
  std::string channel;
  std::string target;
  bool dryRun = false;
  std::optional<std::string> exchange;
};

struct ProtocolLink {
  std::string symbol;
  std::string channel;
};

// Trimmed, upper-cased and matched against ^[A-Za-z][A-Za-z0-9.\-/]{0,11}$; nothing when it fails.
std::optional<std::string> normalize_symbol(std::optional<std::string_view> text);

// A link message (the text of one websocket text message) to a Dispatch, or nothing.
std::optional<Dispatch> parse_dispatch(std::string_view text);

// parse_dispatch with the reason of a refusal, for the line that tells the user why a message was
// ignored. Exactly one of the two is set.
struct DispatchCheck {
  std::optional<Dispatch> dispatch;
  std::string refusal;  // e.g. "target 'DAS' is not one of das, tws, ..."; empty when accepted
};
DispatchCheck check_dispatch(std::string_view text);

// A quillmere://link/<SYMBOL>?channel=... argument to a ProtocolLink, or nothing.
std::optional<ProtocolLink> parse_protocol_url(std::string_view url);

}  // namespace quillmere::dispatch
