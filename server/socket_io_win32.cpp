#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "server/socket_io.h"

namespace quillmere::server {
namespace {

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

std::size_t socket_recv(SocketHandle socket, char* dst, std::size_t max) {
  const int got = ::recv(native(socket), dst, chunk(max), 0);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::optional<std::uint8_t> socket_peek_byte(SocketHandle socket) {
  char byte = 0;
  if (::recv(native(socket), &byte, 1, MSG_PEEK) != 1) return std::nullopt;
  return static_cast<std::uint8_t>(byte);
}

std::string socket_peek_waiting(SocketHandle socket, std::size_t max) {
  // Windows has no peek that cannot wait: only as many bytes as have arrived are asked for.
  u_long arrived = 0;
  if (::ioctlsocket(native(socket), FIONREAD, &arrived) != 0 || arrived == 0) return {};
  std::string bytes(std::min<std::size_t>(max, arrived), '\0');
  const int got = ::recv(native(socket), bytes.data(), chunk(bytes.size()), MSG_PEEK);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

bool socket_send_all(SocketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(native(socket), bytes.data(), chunk(bytes.size()), 0);
    if (sent == SOCKET_ERROR) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool socket_peer_closed(SocketHandle socket) {
  WSAPOLLFD entry{native(socket), POLLRDNORM, 0};
  if (::WSAPoll(&entry, 1, 0) <= 0) return false;
  if ((entry.revents & (POLLHUP | POLLERR)) != 0) return true;
  // Readable: bytes, or the end of the stream; the peek cannot wait, since the socket is readable.
  char byte = 0;
  const int got = ::recv(native(socket), &byte, 1, MSG_PEEK);
  return got == 0 || got == SOCKET_ERROR;
}

void socket_close(SocketHandle socket) { ::closesocket(native(socket)); }

void socket_shed(SocketHandle socket) {
  ::shutdown(native(socket), SD_BOTH);
  // A receive that is already waiting is not woken by shutdown on Windows; cancelling it ends it with an
  // error, which the connection takes for its end.
  ::CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), nullptr);
}

}  // namespace quillmere::server
