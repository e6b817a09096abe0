// The list of connections that have sent no request yet: which ones a shortage of descriptors ends,
// and that ending one wakes its thread without closing the descriptor under it.
#include "server/half_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

#include "server/byte_stream.h"
#include "server/front_door.h"
#include "server/socket_io.h"
#include "support/program_parts.h"

namespace quillmere::server {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;

struct Shed {
  std::vector<SocketHandle> sockets;
  std::function<void(SocketHandle)> recorder() {
    return [this](SocketHandle socket) { sockets.push_back(socket); };
  }
};

TEST(HalfOpenConnections, ShedsTheOldestThatWaitedPastTheGraceNeverOnesOffTheList) {
  FakeClock clock;
  Shed shed;
  HalfOpenConnections list(shed.recorder(), clock);
  const auto first = list.add(101);
  clock.advance(100ms);
  const auto upgraded = list.add(102);
  clock.advance(100ms);
  list.add(103);
  clock.advance(100ms);
  list.add(104);
  clock.advance(1000ms);
  list.add(105);  // just accepted: within the grace
  list.remove(upgraded);  // its head came: off the list for good

  EXPECT_EQ(list.shed_oldest(2, HALF_OPEN_GRACE), 2u);
  EXPECT_EQ(shed.sockets, (std::vector<SocketHandle>{101, 103}));
  EXPECT_EQ(list.closing(), 2u);
  EXPECT_EQ(list.waiting(), 2u);

  // 104 waited 1000 ms; 105 is too young, so one more batch ends only 104.
  EXPECT_EQ(list.shed_oldest(16, HALF_OPEN_GRACE), 1u);
  EXPECT_EQ(shed.sockets.back(), 104);
  EXPECT_EQ(list.shed_oldest(16, HALF_OPEN_GRACE), 0u);

  // The shed connections' threads take them off as they close them.
  list.remove(first);
  EXPECT_EQ(list.closing(), 2u);
  list.remove(first);  // a second time changes nothing
  EXPECT_EQ(list.closing(), 2u);
  EXPECT_EQ(list.waiting(), 1u);
}

TEST(SocketShed, WakesTheReadingThreadAndLeavesTheDescriptorToIt) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The thread waits where an idle connection's thread waits: the TLS peek of the front door, then the
  // request head.
  auto reader = std::async(std::launch::async, [socket = pair[0]] {
    SocketStream stream(socket);
    const bool tls = _looks_like_tls(stream);
    const bool head = _read_http_headers(stream).has_value();
    return !tls && !head;
  });
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout) << "the reader waits for the client";
  socket_shed(pair[0]);
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(reader.get());
  EXPECT_NE(::fcntl(pair[0], F_GETFD), -1) << "the descriptor is still open for its thread to close";
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace quillmere::server
