/*
 * Tracks connections by id in two groups under one mutex: waiting_ for those still without a
 * request head, closing_ for those shed but not yet closed. shed_oldest moves an id from the first
 * to the second, and remove drops it from either.
 */
#include "server/half_open.h"

#include <utility>

namespace quillmere::server {

std::uint64_t HalfOpenConnections::add(SocketHandle socket) {
  const std::lock_guard<std::mutex> held(lock_);
  const std::uint64_t id = next_id_++;
  waiting_.emplace(id, Entry{socket, clock_.now()});
  return id;
}

void HalfOpenConnections::remove(std::uint64_t id) {
  const std::lock_guard<std::mutex> held(lock_);
  waiting_.erase(id);
  // The caller need not know whether it was shed; erasing an absent id does nothing.
  closing_.erase(id);
}

std::size_t HalfOpenConnections::shed_oldest(std::size_t count, std::chrono::milliseconds grace) {
  const std::lock_guard<std::mutex> held(lock_);
  const auto cutoff = clock_.now() - grace;
  std::size_t shed = 0;
  while (shed < count && !waiting_.empty() && waiting_.begin()->second.since <= cutoff) {
    const auto oldest = waiting_.begin();
    // Under the lock: its thread cannot have taken it off the list and closed the socket meanwhile.
    shed_(oldest->second.socket);
    // Must come before the erase, which invalidates `oldest`.
    closing_.insert(oldest->first);
    waiting_.erase(oldest);
    ++shed;
  }
  return shed;
}

std::size_t HalfOpenConnections::closing() {
  const std::lock_guard<std::mutex> held(lock_);
  return closing_.size();
}

std::size_t HalfOpenConnections::waiting() {
  const std::lock_guard<std::mutex> held(lock_);
  return waiting_.size();
}

}  // namespace quillmere::server
