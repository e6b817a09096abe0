#include "das/das_socket.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillmere::das {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

#ifdef SOCK_CLOEXEC
constexpr int kSocketFlags = SOCK_CLOEXEC;  // not inherited by the typing tool's child processes
#else
constexpr int kSocketFlags = 0;
#endif

int as_fd(DasSocket sock) { return static_cast<int>(sock); }

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// A non-blocking connect waited for with poll, so that an address that never answers costs at most the
// time limit. EINTR restarts the wait with what is left of it.
bool connect_within(int fd, const sockaddr* address, socklen_t size, double timeout_s) {
  if (!set_blocking(fd, false)) return false;
  if (::connect(fd, address, size) != 0) {
    if (errno != EINPROGRESS) return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd waiting{fd, POLLOUT, 0};
      int ready = ::poll(&waiting, 1, static_cast<int>(left));
      if (ready > 0) break;
      if (ready == 0) return false;
      if (errno != EINTR) return false;
    }
    int error = 0;
    socklen_t error_size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size) != 0 || error != 0) return false;
  }
  return set_blocking(fd, true);
}

bool set_send_timeout(int fd, double timeout_s) {
  timeval limit{};
  double whole = std::floor(timeout_s);
  limit.tv_sec = static_cast<time_t>(whole);
  limit.tv_usec = static_cast<suseconds_t>((timeout_s - whole) * 1e6);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

}  // namespace

namespace {

std::optional<DasAddresses> addresses_of(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  DasAddresses addresses;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    addresses.push_back({address->ai_family, address->ai_socktype, address->ai_protocol,
                         std::string(reinterpret_cast<const char*>(address->ai_addr), address->ai_addrlen)});
  }
  ::freeaddrinfo(found);
  return addresses;
}

// With nothing listening on a loopback port of the system's ephemeral range, a connect may be given that
// very port as its source and reach itself. It would read its own lines back as DAS's; it is no DAS.
bool reaches_itself(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return true;  // not connected after all
  }
  return local_size == peer_size && std::memcmp(&local, &peer, local_size) == 0;
}

}  // namespace

std::optional<DasAddresses> _das_numeric_address(const std::string& host, int port) {
  // AI_NUMERICHOST: parsed here and now, never sent to a resolver.
  return addresses_of(host, port, AI_NUMERICHOST);
}

std::optional<DasAddresses> _das_resolve_name(const std::string& host, int port) { return addresses_of(host, port, 0); }

std::optional<DasSocket> _das_connect_to(const DasAddresses& addresses, double timeout_s) {
  for (const DasAddress& address : addresses) {
    if (address.address_bytes.size() > sizeof(sockaddr_storage)) continue;
    int fd = ::socket(address.family, address.socktype | kSocketFlags, address.protocol);
    if (fd < 0) continue;
#ifdef SO_NOSIGPIPE
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    sockaddr_storage storage{};
    std::memcpy(&storage, address.address_bytes.data(), address.address_bytes.size());
    if (connect_within(fd, reinterpret_cast<const sockaddr*>(&storage),
                       static_cast<socklen_t>(address.address_bytes.size()), timeout_s) &&
        !reaches_itself(fd) && set_send_timeout(fd, timeout_s)) {
      return fd;
    }
    ::close(fd);
  }
  return std::nullopt;
}

bool _das_write_all(DasSocket sock, std::string_view bytes) {
  const int fd = as_fd(sock);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t sent = ::send(fd, bytes.data() + written, bytes.size() - written, kSendFlags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;  // EAGAIN here means SO_SNDTIMEO ran out
    }
    written += static_cast<std::size_t>(sent);
  }
  return true;
}

bool _das_peer_open(DasSocket sock) {
  const int fd = as_fd(sock);
  // Whatever DAS wrote back is read and dropped: a peek alone cannot see a close queued behind data,
  // and unread replies would fill the receive buffer. The bound keeps a chatty peer from holding us here.
  char buffer[4096];
  for (std::size_t drained = 0; drained < (1u << 20);) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      drained += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;  // orderly close by the peer
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;  // nothing pending: open; anything else: reset or dead
  }
  return true;
}

void _das_close(DasSocket sock) { ::close(as_fd(sock)); }

}  // namespace quillmere::das
