#pragma once
// The loopback websocket server: bind, listen, accept, one detached thread per connection.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "send/send.h"
#include "settings/paths.h"

namespace quillmere::server {

// When accept finds no descriptor (or memory) left, or no thread can be started for a connection, the
// server logs this line with the system's description and ")" once per episode, then tries again after
// each pause until a connection is accepted.
inline constexpr std::string_view ACCEPT_PRESSURE_LINE =
    "cannot take new connections for now; waiting for open ones to close (";
inline constexpr std::chrono::milliseconds ACCEPT_PRESSURE_PAUSE{100};
// Pressure that comes back sooner than this after the last failed accept belongs to the same episode:
// descriptors freed for a moment (a log line written, a connection closed) let single accepts through.
inline constexpr std::chrono::milliseconds ACCEPT_PRESSURE_EPISODE_GAP{2000};

// When connections that never sent a request are ended to make room, the server logs "closing <count>
// connections that have sent no request, oldest first, to make room (<the system's description>)" and
// tries accept again as soon as they are closed, checking after each of these pauses.
inline constexpr std::chrono::milliseconds HALF_OPEN_SHED_PAUSE{2};

struct ServeOutcome {
  bool interrupted = false;  // ended by Ctrl+C or SIGTERM
  std::string error;         // otherwise the system's description of the error that ended it
};

// Binds 127.0.0.1:port, listens, calls on_ready, logs the two start lines and runs the accept loop on
// the calling thread until interrupted or a system error. Connection threads are detached and may
// outlive this call: the objects that `services` refers to must live until the process ends.
ServeOutcome serve(int port, const Json& settings, const settings::Paths& paths, const send::SendServices& services,
                   const std::function<void()>& on_ready);

// True when serve could take the port now: a listening socket opened as serve opens it (on Windows,
// exclusively), then closed again at once.
bool port_free_for_server(int port);

// True when a connector answers its status page on 127.0.0.1 at the port.
bool connector_already_running(int port);

}  // namespace quillmere::server
