#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>

#include "das/das_socket.h"

namespace quillmere::das {
namespace {

SOCKET native(DasSocket sock) { return static_cast<SOCKET>(sock); }

bool set_blocking(SOCKET socket_handle, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket_handle, FIONBIO, &non_blocking) == 0;
}

// A non-blocking connect waited for with select, so that an address that never answers costs at most
// the time limit.
bool connect_within(SOCKET socket_handle, const sockaddr* address, int size, double timeout_s) {
  if (!set_blocking(socket_handle, false)) return false;
  if (::connect(socket_handle, address, size) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(timeout_s));
    timeval wait{static_cast<long>(limit.count() / 1000000), static_cast<long>(limit.count() % 1000000)};
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket_handle, &writable);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket_handle, &failed);
    if (::select(0, nullptr, &writable, &failed, &wait) <= 0 || !FD_ISSET(socket_handle, &writable)) return false;
    int error = 0;
    int error_size = sizeof error;
    if (::getsockopt(socket_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &error_size) != 0 ||
        error != 0) {
      return false;
    }
  }
  return set_blocking(socket_handle, true);
}

bool set_send_timeout(SOCKET socket_handle, double timeout_s) {
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout_s));
  DWORD ms = static_cast<DWORD>(limit.count() > 0 ? limit.count() : 1);
  return ::setsockopt(socket_handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

// With nothing listening on a loopback port of the system's ephemeral range, a connect may be given that
// very port as its source and reach itself. It would read its own lines back as DAS's; it is no DAS.
bool reaches_itself(SOCKET socket_handle) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  int local_size = sizeof local;
  int peer_size = sizeof peer;
  if (::getsockname(socket_handle, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(socket_handle, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return true;  // not connected after all
  }
  return local_size == peer_size && std::memcmp(&local, &peer, static_cast<std::size_t>(local_size)) == 0;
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

}  // namespace

std::optional<DasAddresses> _das_numeric_address(const std::string& host, int port) {
  // AI_NUMERICHOST: parsed here and now, never sent to a resolver.
  return addresses_of(host, port, AI_NUMERICHOST);
}

std::optional<DasAddresses> _das_resolve_name(const std::string& host, int port) { return addresses_of(host, port, 0); }

std::optional<DasSocket> _das_connect_to(const DasAddresses& addresses, double timeout_s) {
  for (const DasAddress& address : addresses) {
    if (address.address_bytes.size() > sizeof(sockaddr_storage)) continue;
    SOCKET socket_handle = ::socket(address.family, address.socktype, address.protocol);
    if (socket_handle == INVALID_SOCKET) continue;
    // Not inherited by child processes: they would hold the connection open.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket_handle), HANDLE_FLAG_INHERIT, 0);
    sockaddr_storage storage{};
    std::memcpy(&storage, address.address_bytes.data(), address.address_bytes.size());
    if (connect_within(socket_handle, reinterpret_cast<const sockaddr*>(&storage),
                       static_cast<int>(address.address_bytes.size()), timeout_s) &&
        !reaches_itself(socket_handle) && set_send_timeout(socket_handle, timeout_s)) {
      return static_cast<DasSocket>(socket_handle);
    }
    ::closesocket(socket_handle);
  }
  return std::nullopt;
}

bool _das_write_all(DasSocket sock, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(native(sock), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent == SOCKET_ERROR) return false;  // WSAETIMEDOUT here means SO_SNDTIMEO ran out
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool _das_peer_open(DasSocket sock) {
  const SOCKET socket_handle = native(sock);
  // Whatever DAS wrote back is read and dropped: a peek alone cannot see a close queued behind data.
  if (!set_blocking(socket_handle, false)) return false;
  bool open = true;
  char buffer[4096];
  for (std::size_t drained = 0; drained < (1u << 20);) {
    const int got = ::recv(socket_handle, buffer, sizeof buffer, 0);
    if (got > 0) {
      drained += static_cast<std::size_t>(got);
      continue;
    }
    open = got != 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    break;
  }
  set_blocking(socket_handle, true);
  return open;
}

void _das_close(DasSocket sock) { ::closesocket(native(sock)); }

}  // namespace quillmere::das
