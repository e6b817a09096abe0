// The Windows side of typing turns against the real calls (under Wine): the named mutex that the
// user's connector processes share, and the look at a connection's socket that tells a closed page.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "send/session_lock.h"
#include "server/socket_io.h"
#include "settings/paths.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

TEST(Win32SessionLock, IsHeldAgainstEveryOtherHolderUntilReleased) {
  const settings::Paths paths = settings::paths_under("C:\\users\\nobody");
  auto mine = send::native_session_lock(paths);
  // A wait of zero makes this a plain attempt that must succeed at once. The test's main thread
  // owns the mutex from here on, so the release further down has to run on this same thread.
  ASSERT_EQ(mine->try_take(0ms).outcome, send::SessionLockTry::Outcome::taken);

  // Another holder: a thread of its own, as a mutex belongs to the thread that took it.
  auto other = send::native_session_lock(paths);
  const auto start = std::chrono::steady_clock::now();
  auto busy = std::async(std::launch::async, [&] { return other->try_take(200ms).outcome; });
  EXPECT_EQ(busy.get(), send::SessionLockTry::Outcome::busy);
  // The clock starts before the thread is launched, so a slow launch can only lengthen the
  // measured time. The 10 ms below the 200 ms asked for allow for a wait that ends slightly early
  // by this clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);

  mine->release();
  auto taken = std::async(std::launch::async, [&] {
    const auto outcome = other->try_take(0ms).outcome;
    // Released inside the same task, because after it returns no other thread could give the mutex
    // back.
    other->release();
    return outcome;
  });
  EXPECT_EQ(taken.get(), send::SessionLockTry::Outcome::taken);
  EXPECT_EQ(mine->name(), "Local\\quillmere-connector-typing");
}

// Both ends of one loopback TCP connection.
struct Connection {
  // The port stays 0 in the bind, so the system picks a free one. getsockname then writes it into
  // the address that connect uses. One thread can do both ends, since the listen backlog completes
  // the connection before accept is called.
  Connection() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    server = accept(listener, nullptr, nullptr);
    closesocket(listener);
  }
  ~Connection() {
    if (client != INVALID_SOCKET) closesocket(client);
    closesocket(server);
  }
  void client_closes() {
    closesocket(client);
    // Marks the handle as closed so that the destructor does not close it a second time.
    client = INVALID_SOCKET;
    // Gives the end of the stream time to reach the server's socket before the test looks at it.
    std::this_thread::sleep_for(100ms);
  }

  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
};

TEST(Win32SocketPeerClosed, TellsAnOpenConnectionFromAClosedOneWithoutTakingAByte) {
  Connection open;
  ASSERT_NE(open.server, INVALID_SOCKET);
  const auto handle = static_cast<server::SocketHandle>(open.server);
  EXPECT_FALSE(server::socket_peer_closed(handle));
  ASSERT_EQ(::send(open.client, "\x81\x02hi", 4, 0), 4);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(server::socket_peer_closed(handle)) << "bytes waiting are no end";
  EXPECT_EQ(server::socket_peek_waiting(handle, 3), "\x81\x02h") << "the waiting bytes, up to the most asked for";
  EXPECT_EQ(server::socket_peek_waiting(handle, 100), "\x81\x02hi");
  char bytes[4] = {};
  EXPECT_EQ(server::socket_recv(handle, bytes, sizeof bytes), 4u) << "nothing was consumed";
  EXPECT_EQ(server::socket_peek_waiting(handle, 100), "") << "nothing waits, and the look does not wait";

  // The receive above emptied the queue, so the end of the stream is all that is left to see.
  open.client_closes();
  EXPECT_TRUE(server::socket_peer_closed(handle));
}

}  // namespace
}  // namespace quillmere
