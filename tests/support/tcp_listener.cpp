/*
 * Accepts loopback connections on a background thread and records what each one sends, while the
 * test thread waits on or copies those records. One mutex guards the connection list, and the
 * condition variable is notified after each change the thread makes to it. Entries are never
 * removed, so a connection's index stays valid across stop and restart. A pipe wakes the thread
 * out of its poll when it has to end.
 */
#include "support/tcp_listener.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::testing_support {

TcpListener::TcpListener() { start(0); }

TcpListener::~TcpListener() { stop(); }

void TcpListener::start(int port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int on = 1;
  // A restart binds the port again while connections of the last run are in TIME_WAIT.
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  // With port 0 the system chose the number; keeping it lets restart ask for the same one.
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  thread_ = std::thread([this] { run(); });
}

// A second call, such as the destructor's after an explicit stop, finds no joinable thread and
// does nothing. The join comes before the closes because run still polls these descriptors.
void TcpListener::stop() {
  if (!thread_.joinable()) return;
  char byte = 0;
  (void)!::write(wake_write_, &byte, 1);
  thread_.join();
  ::close(wake_read_);
  ::close(wake_write_);
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::lock_guard<std::mutex> held(lock_);
  // Only the descriptors go; the bytes stay readable, and -1 makes run skip the entry and send_to
  // refuse it.
  for (Connection& connection : connections_) {
    if (connection.fd >= 0) ::close(connection.fd);
    connection.fd = -1;
  }
}

void TcpListener::restart() {
  stop();
  start(port_);
}

// One thread polls the listening socket, every open connection and the wake pipe.
void TcpListener::run() {
  for (;;) {
    // Slots 0 and 1 are fixed and connections follow from slot 2, with index mapping back to the
    // list. If connection 0 has closed and 1 and 2 are open, index is {1, 2}, and slot 3 leads to
    // index[1], connection 2.
    std::vector<pollfd> watched{{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    std::vector<std::size_t> index;
    {
      // The lock covers only the building of the list; held through the endless poll, it would
      // block every reader.
      std::lock_guard<std::mutex> held(lock_);
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].fd >= 0 && !connections_[i].client_closed) {
          watched.push_back({connections_[i].fd, POLLIN, 0});
          index.push_back(i);
        }
      }
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) return;
    if (watched[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> held(lock_);
        // The new connection is not in watched yet; the next round polls it.
        connections_.push_back({fd, "", false});
        changed_.notify_all();
      }
    }
    for (std::size_t k = 2; k < watched.size(); ++k) {
      // Hang-ups and errors count as well as data, since recv then reports how the stream ended.
      if (watched[k].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::recv(watched[k].fd, buffer, sizeof buffer, 0);
      std::lock_guard<std::mutex> held(lock_);
      Connection& connection = connections_[index[k - 2]];
      if (got > 0) {
        connection.bytes.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Leaving the connection out of later polls keeps an ended stream from waking poll again
        // and again. The descriptor stays open, so send_to can still answer a client that closed
        // only its writing side.
        connection.client_closed = true;
      }
      changed_.notify_all();
    }
  }
}

// The condition runs with the lock held, so it must read connections_ directly; calling
// accept_count or received from it would lock the same mutex twice.
template <class Condition>
bool TcpListener::wait_until(std::chrono::milliseconds limit, Condition condition) {
  std::unique_lock<std::mutex> held(lock_);
  return changed_.wait_for(held, limit, [&] { return condition(); });
}

std::size_t TcpListener::accept_count() const {
  std::lock_guard<std::mutex> held(lock_);
  return connections_.size();
}

std::vector<std::string> TcpListener::received() const {
  std::lock_guard<std::mutex> held(lock_);
  std::vector<std::string> out;
  for (const Connection& connection : connections_) out.push_back(connection.bytes);
  return out;
}

// Takes no lock itself because received does. Bytes are grouped by connection, not by time of
// arrival.
std::string TcpListener::all_received() const {
  std::string out;
  for (const std::string& bytes : received()) out += bytes;
  return out;
}

bool TcpListener::wait_for_accepts(std::size_t count, std::chrono::milliseconds limit) {
  return wait_until(limit, [&] { return connections_.size() >= count; });
}

bool TcpListener::wait_for_bytes(std::size_t connection, std::size_t bytes, std::chrono::milliseconds limit) {
  return wait_until(limit, [&] {
    // An index not accepted yet is simply not satisfied, so a test may wait before the client
    // connects.
    return connection < connections_.size() && connections_[connection].bytes.size() >= bytes;
  });
}

bool TcpListener::wait_for_total_bytes(std::size_t bytes, std::chrono::milliseconds limit) {
  return wait_until(limit, [&] {
    std::size_t total = 0;
    for (const Connection& connection : connections_) total += connection.bytes.size();
    return total >= bytes;
  });
}

bool TcpListener::wait_for_client_close(std::size_t connection, std::chrono::milliseconds limit) {
  return wait_until(limit, [&] {
    return connection < connections_.size() && connections_[connection].client_closed;
  });
}

void TcpListener::send_to(std::size_t connection, std::string_view bytes) {
  // Holding the lock keeps stop from closing the descriptor during the send.
  std::lock_guard<std::mutex> held(lock_);
  if (connection >= connections_.size() || connections_[connection].fd < 0) {
    throw std::runtime_error("no open connection to send to");
  }
  // A partial send counts as a failure too; there is no retry for the rest.
  if (::send(connections_[connection].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("send to the client failed");
  }
}

}  // namespace quillmere::testing_support
