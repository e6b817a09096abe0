/*
 * Tests on Windows whether a loopback socket can be bound, by binding one and closing it again.
 * Winsock must already be started in the process, since otherwise no socket can be created and
 * both probes give false.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "app/bind_probe.h"

namespace quillmere::app {
namespace {

bool bind_loopback(int type, int port, bool reuse) {
  SOCKET socket_handle = ::socket(AF_INET, type, 0);
  if (socket_handle == INVALID_SOCKET) return false;
  bool ok = true;
  if (reuse) {
    // Winsock takes option values as a char pointer, hence the cast below.
    BOOL one = TRUE;
    ok = ::setsockopt(socket_handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one) == 0;
  }
  if (ok) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::bind(socket_handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ::closesocket(socket_handle);
  // The result was settled before the close, so closing cannot change it.
  return ok;
}

}  // namespace

bool tcp_bind_probe(int port) { return bind_loopback(SOCK_STREAM, port, true); }
bool udp_bind_probe() { return bind_loopback(SOCK_DGRAM, 0, false); }

}  // namespace quillmere::app
