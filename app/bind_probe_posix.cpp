/*
 * Tests whether a loopback socket can be bound on POSIX systems, by binding one and closing it
 * again. Both probes share one helper and differ in socket type, port and address reuse.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "app/bind_probe.h"

namespace quillmere::app {
namespace {

#if defined(SOCK_CLOEXEC)
constexpr int CLOSE_ON_EXEC = SOCK_CLOEXEC;
#else
constexpr int CLOSE_ON_EXEC = 0;  // macOS has no such flag; the probe's socket is closed at once anyway
#endif

// Any failing step gives false without saying which one it was.
bool bind_loopback(int type, int port, bool reuse) {
  int fd = ::socket(AF_INET, type | CLOSE_ON_EXEC, 0);
  if (fd < 0) return false;
  bool ok = true;
  if (reuse) {
    int one = 1;
    ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
  }
  if (ok) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The cast keeps 16 bits, so callers must pass 0 to 65535: 65537 would probe port 1.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool tcp_bind_probe(int port) { return bind_loopback(SOCK_STREAM, port, true); }
// Port 0 lets the system pick a free port.
bool udp_bind_probe() { return bind_loopback(SOCK_DGRAM, 0, false); }

}  // namespace quillmere::app
