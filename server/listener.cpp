#include "server/listener.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "server/connection.h"
#include "server/half_open.h"
#include "server/listener_os.h"
#include "common/build_info.h"
#include "common/log_safe.h"

namespace quillmere::server {
namespace {

// How long a connection's thread is tried again when none can be started: long enough for idle
// connections that have just come to be old enough to make room (HALF_OPEN_GRACE), and for the ones
// ended to close.
constexpr std::chrono::milliseconds THREAD_START_PATIENCE = 2 * HALF_OPEN_GRACE;

class ListenerCloser {
 public:
  explicit ListenerCloser(SocketHandle socket) : socket_(socket) {}
  ~ListenerCloser() { socket_close(socket_); }
  ListenerCloser(const ListenerCloser&) = delete;
  ListenerCloser& operator=(const ListenerCloser&) = delete;

 private:
  SocketHandle socket_;
};

}  // namespace

ServeOutcome serve(int port, const Json& settings, const settings::Paths& paths, const send::SendServices& services,
                   const std::function<void()>& on_ready) {
  // Before any connection thread exists, so that every one of them inherits the interrupt handling.
  InterruptScope interrupts;

  const Listening listening = _open_listener(port);
  if (!listening.socket) return ServeOutcome{false, listening.error};
  const ListenerCloser closer(*listening.socket);

  if (on_ready) on_ready();
  services.log.log("quillmere-connector v" + std::string(common::VERSION) + " listening on ws://127.0.0.1:" +
                   std::to_string(port));
  services.log.log("config: " + paths.CONFIG_PATH + " | log: " + paths.LOG_PATH);

  // Connection threads are detached and may outlive this call (in tests, also the caller's settings).
  const auto shared_settings = std::make_shared<const Json>(settings);
  const auto half_open = std::make_shared<HalfOpenConnections>(socket_shed, services.clock);
  DescriptorReserve reserve;
  std::optional<common::Clock::time_point> last_pressure;
  common::Clock::time_point last_shed{};
  const auto log_with_reserve = [&](const std::string& line) {
    reserve.release();
    services.log.log(line);
    reserve.retake();
  };
  // Out of descriptors, memory or threads for now. Connections that never sent a request make room
  // first, oldest first; once their threads have closed them, accept is tried again at once. Threads that
  // take longer than the grace to close theirs are not waited for any more.
  const auto make_room = [&](const std::string& why) {
    const auto now = services.clock.now();
    bool settling = half_open->closing() > 0 && now - last_shed < HALF_OPEN_GRACE;
    if (!settling) {
      const std::size_t shed = half_open->shed_oldest(HALF_OPEN_SHED_BATCH, HALF_OPEN_GRACE);
      if (shed > 0) {
        last_shed = now;
        settling = true;
        log_with_reserve("closing " + std::to_string(shed) +
                         " connections that have sent no request, oldest first, to make room (" +
                         common::log_safe(why) + ")");
      }
    }
    if (settling) {
      services.clock.sleep_for(HALF_OPEN_SHED_PAUSE);
      return;
    }
    // Nothing to end: the connections that hold the descriptors end sooner or later, and the pending
    // ones wait in the backlog meanwhile. One log line per episode, not one per try.
    if (!last_pressure || now - *last_pressure >= ACCEPT_PRESSURE_EPISODE_GAP) {
      log_with_reserve(std::string(ACCEPT_PRESSURE_LINE) + common::log_safe(why) + ")");
    }
    last_pressure = services.clock.now();
    services.clock.sleep_for(ACCEPT_PRESSURE_PAUSE);
  };
  for (;;) {
    Accepted next = _accept_next(*listening.socket, interrupts);
    if (next.kind == Accepted::Kind::interrupted) return ServeOutcome{true, {}};
    if (next.kind == Accepted::Kind::failed) return ServeOutcome{false, std::move(next.error)};
    if (next.kind == Accepted::Kind::pressure) {
      make_room(next.error);
      continue;
    }

    // Out of threads (or the memory for their stacks): connections that never sent a request make room,
    // as when descriptors run out, and this one (the web app's page, perhaps) is tried again meanwhile,
    // for a while. It is off the list between tries, so that it cannot be ended to make room for itself.
    const SocketHandle connection = next.socket;
    const auto give_up_at = services.clock.now() + THREAD_START_PATIENCE;
    ThreadStart start;
    for (;;) {
      const std::uint64_t waiting_id = half_open->add(connection);
      start = _start_detached([connection, peer = next.peer, shared_settings, services, half_open, waiting_id] {
        _handle_client(connection, peer, *shared_settings, services, [&half_open = *half_open, waiting_id] {
          half_open.remove(waiting_id);
        });
      });
      if (start.started) break;
      half_open->remove(waiting_id);
      make_room(start.error);
      if (services.clock.now() >= give_up_at) break;
    }
    if (!start.started) socket_close(connection);
  }
}

bool port_free_for_server(int port) {
  const Listening listening = _open_listener(port);
  if (!listening.socket) return false;
  socket_close(*listening.socket);
  return true;
}

bool connector_already_running(int port) {
  using namespace std::chrono_literals;
  const auto reply =
      _probe_exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 4096, 1500ms);
  return reply && reply->find("Quillmere Connector") != std::string::npos;
}

}  // namespace quillmere::server
