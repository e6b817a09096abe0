// The channel's own connect, against the loopback of this machine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "das/das_socket.h"

namespace quillmere::das {
namespace {

// An even port of the system's ephemeral range that nothing holds now (the system hands out even ports
// to connects first); nothing when the range cannot be read.
std::optional<int> free_ephemeral_port() {
  std::ifstream range_file("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  if (!(range_file >> low >> high) || high - low < 100) return std::nullopt;
  for (int port = (low + (high - low) / 2) & ~1; port < high; port += 2) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (free) return port;
  }
  return std::nullopt;
}

// With DAS not running and its port inside the ephemeral range, the system may give a connect that very
// port as its source: the socket then reaches itself (a simultaneous open), would read its own lines
// back as DAS's, and every later send would be acked ok while nothing listens. Such a connection is
// none. The system goes through its whole range of connect ports well within the tries below.
TEST(DasSocket, AConnectionThatReachesItselfIsNoConnection) {
  const auto port = free_ephemeral_port();
  if (!port) GTEST_SKIP() << "no ephemeral port range to read";
  const auto addresses = _das_numeric_address("127.0.0.1", *port);
  ASSERT_TRUE(addresses);
  constexpr int kTries = 60000;
  int tries = 0;
  for (; tries < kTries; ++tries) {
    if (const auto socket = _das_connect_to(*addresses, 0.3)) {
      _das_close(*socket);
      ADD_FAILURE() << "connected to port " << *port << ", where nothing listens, at try " << tries + 1;
      break;
    }
  }
  if (tries == kTries) {
    // A connection that reached itself and was closed again holds the port for a while.
    std::printf("%d connects to the unused port %d, none taken for DAS; %s\n", tries, *port,
                free_ephemeral_port() == port ? "the system never gave one the port itself"
                                              : "the system gave one the port itself");
  }
}

}  // namespace
}  // namespace quillmere::das
