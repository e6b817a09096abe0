// Ending an idle connection from the listener's thread on Windows: the connection's own thread, waiting
// in a receive, must wake and see the end of the stream, with the socket still left to it to close.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "server/socket_io.h"

namespace quillmere::server {
namespace {

using namespace std::chrono_literals;

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

TEST(Win32SocketShed, WakesAReceiveThatWaitsAndLeavesTheSocketOpen) {
  const Winsock winsock;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SOCKET served = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(served, INVALID_SOCKET);

  // Where an idle connection's thread waits: the first byte of the request, then the head.
  auto reader = std::async(std::launch::async, [served] {
    const bool peeked = socket_peek_byte(static_cast<SocketHandle>(served)).has_value();
    char buffer[64];
    const std::size_t got = socket_recv(static_cast<SocketHandle>(served), buffer, sizeof buffer);
    return !peeked && got == 0;
  });
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout) << "the reader waits for the client";
  socket_shed(static_cast<SocketHandle>(served));
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready) << "the shed did not wake the receive";
  EXPECT_TRUE(reader.get());

  // The socket is still the reader's: closing it now succeeds exactly once.
  EXPECT_EQ(::closesocket(served), 0);
  ::closesocket(client);
  ::closesocket(listener);
}

}  // namespace
}  // namespace quillmere::server
