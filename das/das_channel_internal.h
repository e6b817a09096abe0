#pragma once
// Unit-internal parts of the DAS command channel, visible to its tests.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "das/das_channel.h"
#include "das/das_socket.h"

namespace quillmere::das {

// host, port and the time limit as das_cmd_send reads them from the settings' das_cmd object.
struct DasSettings {
  std::string host;
  long long port = 0;  // as read; a value outside 1..65535 is treated as unreachable by the send
  double timeout_s = 0;
};

DasSettings _das_settings(const Json& settings);

// The (host, port) the cached connection was opened for, or nothing when no connection is cached.
std::optional<std::pair<std::string, int>> _das_state_cached_key();

// The socket calls of one send, so a test can count them around the real ones.
struct DasSocketOps {
  std::function<std::optional<DasSocket>(const std::string& host, int port, double timeout_s)> connect;
  std::function<bool(DasSocket, std::string_view)> write_all;
  std::function<bool(DasSocket)> peer_open;
  std::function<void(DasSocket)> close;
};

// The socket calls of this system.
DasSocketOps _das_native_socket_ops();

// das_cmd_send with the given socket calls.
DasSendResult _das_cmd_send_with(const DasSocketOps& ops, std::string_view symbol, const Json& settings);

}  // namespace quillmere::das
