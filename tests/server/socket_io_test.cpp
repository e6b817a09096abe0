/*
 * Checks on real loopback TCP sockets that the server can tell a peer that has gone from one that
 * is merely silent, and that asking takes nothing from the stream. Each block builds a Connection,
 * makes the client end send, close or both, then questions the server end. Waiting bytes are read
 * back after the check, because that is what shows the check left them in place.
 */
#include "server/socket_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace quillmere::server {
namespace {

using namespace std::chrono_literals;

// Both ends of one loopback TCP connection.
class Connection {
 public:
  Connection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname below writes it back into
    // address for connect to use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("no connection");
    }
    // One thread can play both ends because the listen backlog completes the handshake: connect
    // returns before accept has run.
    server_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~Connection() {
    if (client_ >= 0) ::close(client_);
    ::close(server_);
  }

  SocketHandle server() const { return server_; }
  void client_sends(const std::string& bytes) { ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
  void client_closes(bool reset = false) {
    if (reset) {
      // Lingering switched on with a time of 0 makes close send an RST instead of the usual FIN.
      const linger abort{1, 0};
      ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(client_);
    // Keeps the destructor from closing the same descriptor number a second time.
    client_ = -1;
    std::this_thread::sleep_for(50ms);  // the FIN or RST crosses the loopback
  }

 private:
  int client_ = -1;
  int server_ = -1;
};

std::string read_all_available(SocketHandle socket, std::size_t size) {
  std::string got(size, '\0');
  const std::size_t n = socket_recv(socket, got.data(), size);
  got.resize(n);
  return got;
}

TEST(SocketPeerClosed, TellsAnOpenConnectionFromAClosedOneWithoutTakingAByte) {
  {
    Connection open;
    EXPECT_FALSE(socket_peer_closed(open.server())) << "silent and open: no wait, no end";
    open.client_sends("\x81\x05hello");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(socket_peer_closed(open.server())) << "bytes waiting are no end";
    // Two header bytes and the five of "hello" make the 7 asked for.
    EXPECT_EQ(read_all_available(open.server(), 7), "\x81\x05hello") << "nothing was consumed";
  }
  {
    Connection closed;
    closed.client_closes();
    EXPECT_TRUE(socket_peer_closed(closed.server()));
  }
  {
    Connection reset;
    reset.client_closes(true);
    EXPECT_TRUE(socket_peer_closed(reset.server()));
  }
  {
    // The next frame came, then the page closed: the end behind the bytes counts, and the bytes stay.
    Connection closed_after_bytes;
    closed_after_bytes.client_sends("\x81\x02hi");
    closed_after_bytes.client_closes();
    EXPECT_TRUE(socket_peer_closed(closed_after_bytes.server()));
    EXPECT_EQ(read_all_available(closed_after_bytes.server(), 4), "\x81\x02hi");
  }
}

}  // namespace
}  // namespace quillmere::server
