#pragma once
// The connections whose request head has not come yet. No read of a connection has a time limit, so an
// idle local client can hold a descriptor for as long as it likes; when the process runs out of them,
// the oldest of these connections are ended to make room. A connection whose head has come (a web app
// page above all) is off the list and never ended for it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "common/clock.h"
#include "server/socket_io.h"

namespace quillmere::server {

// A browser sends its request head as soon as it has connected; only a connection that has waited
// longer than this is taken for idle.
inline constexpr std::chrono::milliseconds HALF_OPEN_GRACE{1000};
// How many idle connections one shortage ends: room for the new connection, the log file and the pipes
// of a typing tool.
inline constexpr std::size_t HALF_OPEN_SHED_BATCH = 16;

class HalfOpenConnections {
 public:
  // `shed` ends a connection for the thread that reads it (socket_shed); the thread closes the socket.
  HalfOpenConnections(std::function<void(SocketHandle)> shed, const common::Clock& clock)
      : shed_(std::move(shed)), clock_(clock) {}

  // On the list from its accept; the number names the entry.
  std::uint64_t add(SocketHandle socket);

  // Off the list: its request head has come, or the connection ends. Called by the connection's own
  // thread, before it closes the socket, so that the socket is never shed once it may be closed.
  void remove(std::uint64_t id);

  // Ends up to `count` of the oldest connections that have waited at least `grace`; gives how many.
  std::size_t shed_oldest(std::size_t count, std::chrono::milliseconds grace);

  // Connections that were shed and whose threads have not closed them yet.
  std::size_t closing();

  // Connections on the list.
  std::size_t waiting();

 private:
  struct Entry {
    SocketHandle socket;
    common::Clock::time_point since;
  };

  const std::function<void(SocketHandle)> shed_;
  const common::Clock& clock_;
  std::mutex lock_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Entry> waiting_;  // ids grow with time, so the first entry is the oldest
  std::set<std::uint64_t> closing_;
};

}  // namespace quillmere::server
