// The DAS channel against real TCP listeners on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "das/das_channel.h"
#include "das/das_channel_internal.h"
#include "support/program_parts.h"
#include "support/tcp_listener.h"

namespace quillmere::das {
namespace {

using testing_support::TcpListener;

Json settings_for(int port, Json extra = Json::object()) {
  Json das_cmd = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", port}, {"montage", "Montage1"},
                  {"timeout_ms", 1000}};
  // Entries of extra replace the defaults of the same name, so a row states just what it changes,
  // and a port in extra wins over the port argument.
  for (auto& [name, value] : extra.items()) das_cmd[name] = value;
  return Json{{"das_cmd", das_cmd}};
}

// The real socket calls, counted.
struct CountingSockets {
  // Atomic because ConcurrentSendsNeverInterleave sends from several threads.
  std::atomic<int> connects{0};
  std::atomic<int> writes{0};
  DasSocketOps ops() {
    DasSocketOps real = native_das_socket_ops();
    DasSocketOps counted = real;
    // The real calls are captured by value, since the local is gone when ops() returns, but the
    // counters are reached through this. The object must therefore outlive the channel that holds
    // these functions.
    counted.connect = [this, real](const std::string& host, int port, double timeout_s) {
      // Counted before the real call, so an attempt that fails is counted too; the tests for
      // unreachable hosts rely on that.
      ++connects;
      return real.connect(host, port, timeout_s);
    };
    counted.write_all = [this, real](DasSocket sock, std::string_view bytes) {
      ++writes;
      return real.write_all(sock, bytes);
    };
    return counted;
  }
};

// One channel, as the program has one, over the real socket calls, counted; its log lines are kept.
struct Channel {
  // Declared before channel, so it is built first and destroyed last: the channel's functions
  // point into it.
  CountingSockets sockets;
  testing_support::RecordingLog log;
  DasChannel channel{sockets.ops(), common::steady_clock()};
  DasSendResult send(std::string_view symbol, const Json& settings) {
    return channel.das_cmd_send(symbol, settings, log);
  }
};

// A port on which nothing listens: a listener that has been stopped.
int dead_port() {
  // The port is taken from a listener that really had it, rather than from a fixed number that
  // some other program might be using.
  TcpListener listener;
  listener.stop();
  return listener.port();
}

TEST(DasSend, WritesExactlyTheCommandLine) {
  struct Row {
    const char* name;
    Json extra;
    std::string symbol;
    std::string bytes;
  };
  const Row rows[] = {
      {"default montage", Json::object(), "AAPL", "SCRIPT Montage1 SYMBOL AAPL\r\n"},
      {"symbol normalised again", Json::object(), " brk.b", "SCRIPT Montage1 SYMBOL BRK.B\r\n"},
      {"montage sent unchanged", {{"montage", "Main Montage-2_b"}}, "AAPL", "SCRIPT Main Montage-2_b SYMBOL AAPL\r\n"},
      {"empty host means loopback", {{"host", ""}}, "AAPL", "SCRIPT Montage1 SYMBOL AAPL\r\n"},
      {"port given as text", {{"port", "PORT"}}, "AAPL", "SCRIPT Montage1 SYMBOL AAPL\r\n"},
  };
  for (const Row& row : rows) {
    // A new listener and channel for each row make the row's connection number 0 and leave nothing
    // from the row before in received().
    TcpListener listener;
    Channel das;
    Json extra = row.extra;
    // The listener's port is not known when the table is written, so the text PORT merely marks
    // the row and is replaced here by the digits.
    if (extra.contains("port")) extra["port"] = std::to_string(listener.port());
    DasSendResult result = das.send(row.symbol, settings_for(listener.port(), extra));
    EXPECT_TRUE(result.ok) << "case: " << row.name;
    EXPECT_EQ(result.reason, "") << "case: " << row.name;
    EXPECT_GE(result.ms, 0) << "case: " << row.name;
    // A send succeeds once the bytes are written, which can be before the listener has read them,
    // so the comparison has to wait.
    ASSERT_TRUE(listener.wait_for_bytes(0, row.bytes.size())) << "case: " << row.name;
    EXPECT_EQ(listener.received(), std::vector<std::string>{row.bytes}) << "case: " << row.name;
  }
}

TEST(DasSend, ReusesTheConnectionForTheNextSend) {
  // DAS may answer on the connection; what it sends is drained and does not make the connection look dead.
  for (std::string reply : {"", "OK\r\n"}) {
    TcpListener listener;
    const Json settings = settings_for(listener.port());
    Channel das;
    ASSERT_TRUE(das.send("AAPL", settings).ok) << "reply: " << reply;
    // "SCRIPT Montage1 SYMBOL AAPL" has 27 characters, which makes 29 with CR LF; two such lines
    // make the 58 awaited below.
    ASSERT_TRUE(listener.wait_for_bytes(0, 29));
    // Sent after the first line has arrived, when connection 0 is known to exist on the listener's
    // side.
    if (!reply.empty()) listener.send_to(0, reply);
    ASSERT_TRUE(das.send("MSFT", settings).ok) << "reply: " << reply;
    ASSERT_TRUE(listener.wait_for_bytes(0, 58));
    EXPECT_EQ(listener.accept_count(), 1u) << "reply: " << reply;
    EXPECT_EQ(das.sockets.connects, 1) << "reply: " << reply;
    EXPECT_EQ(listener.received()[0], "SCRIPT Montage1 SYMBOL AAPL\r\nSCRIPT Montage1 SYMBOL MSFT\r\n");
    // The connection is remembered under host and port together; a send whose settings give
    // another pair cannot reuse it.
    EXPECT_EQ(das.channel.cached_key(), std::make_pair(std::string("127.0.0.1"), listener.port()));
  }
}

TEST(DasSend, PortChangeClosesTheOldConnection) {
  TcpListener first;
  TcpListener second;
  Channel das;
  ASSERT_TRUE(das.send("AAPL", settings_for(first.port())).ok);
  // A connect can complete before the listener accepts, so the test waits until there is a
  // connection 0 whose closing it can watch.
  ASSERT_TRUE(first.wait_for_accepts(1));
  ASSERT_TRUE(das.send("MSFT", settings_for(second.port())).ok);

  // The closing is seen from the listener's side, which shows that the old socket was really
  // closed and not just dropped from the cache.
  EXPECT_TRUE(first.wait_for_client_close(0));
  ASSERT_TRUE(second.wait_for_bytes(0, 29));
  EXPECT_EQ(first.received(), std::vector<std::string>{"SCRIPT Montage1 SYMBOL AAPL\r\n"});
  EXPECT_EQ(second.received(), std::vector<std::string>{"SCRIPT Montage1 SYMBOL MSFT\r\n"});
  EXPECT_EQ(das.channel.cached_key(), std::make_pair(std::string("127.0.0.1"), second.port()));
}

TEST(DasSend, NothingListeningIsUnreachableAfterTwoConnects) {
  // A connection cached for another port is given up as well.
  TcpListener other;
  Channel das;
  ASSERT_TRUE(das.send("AAPL", settings_for(other.port())).ok);
  // The send that filled the cache has counted as well; from zero, the numbers below belong to the
  // failing send alone.
  das.sockets.connects = 0;
  das.sockets.writes = 0;

  DasSendResult result = das.send("AAPL", settings_for(dead_port()));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "das_cmd_unreachable");
  EXPECT_EQ(result.ms, 0);
  // A failed attempt is repeated once. As neither connect succeeds, nothing is written and no key
  // stays cached.
  EXPECT_EQ(das.sockets.connects, 2);
  EXPECT_EQ(das.sockets.writes, 0);
  EXPECT_FALSE(das.channel.cached_key().has_value());
  EXPECT_TRUE(other.wait_for_client_close(0));
}

TEST(DasSend, HostThatDoesNotResolveIsUnreachable) {
  Channel das;
  // The ending .invalid is reserved and never resolves. The lookup takes place inside connect, so
  // both attempts are counted, unlike a port out of range, which is turned away before connecting.
  DasSendResult result = das.send("AAPL", settings_for(9910, {{"host", "no-such-host.invalid"}}));
  EXPECT_EQ(result.reason, "das_cmd_unreachable");
  EXPECT_EQ(das.sockets.connects, 2);
  EXPECT_FALSE(das.channel.cached_key().has_value());
}

TEST(DasSend, PortOutsideTcpRangeIsUnreachableWithoutConnecting) {
  // Zero is given as text because the number 0 would count as not set and become 9910. 65536 is
  // the first value above the TCP range.
  for (Json port : {Json(70000), Json(-1), Json("0"), Json(65536)}) {
    Channel das;
    DasSendResult result = das.send("AAPL", settings_for(0, {{"port", port}}));
    EXPECT_FALSE(result.ok) << "port " << port.dump();
    EXPECT_EQ(result.reason, "das_cmd_unreachable") << "port " << port.dump();
    EXPECT_EQ(result.ms, 0) << "port " << port.dump();
    EXPECT_EQ(das.sockets.connects, 0) << "port " << port.dump();
  }
}

TEST(DasSend, ReachesDasAgainAfterItRestarted) {
  // The restarted listener must get the second line, not the connection the first one closed. With a
  // reply pending, the close sits behind data that a mere peek would take for a live connection.
  for (std::string reply : {"", "OK\r\n"}) {
    TcpListener listener;
    const Json settings = settings_for(listener.port());
    Channel das;
    ASSERT_TRUE(das.send("AAPL", settings).ok) << "reply: " << reply;
    ASSERT_TRUE(listener.wait_for_bytes(0, 29));
    if (!reply.empty()) listener.send_to(0, reply);
    // The cached socket is now closed by its peer. TCP may still accept a write on such a socket
    // locally and then lose it, so the channel has to notice the closing before it writes the
    // second line.
    listener.restart();

    DasSendResult result = das.send("MSFT", settings);
    EXPECT_TRUE(result.ok) << "reply: " << reply;
    // Connection numbers run on across the restart: 0 is the one from before it, 1 the one the
    // second send opens.
    ASSERT_TRUE(listener.wait_for_bytes(1, 29)) << "reply: " << reply;
    EXPECT_EQ(listener.received(),
              (std::vector<std::string>{"SCRIPT Montage1 SYMBOL AAPL\r\n", "SCRIPT Montage1 SYMBOL MSFT\r\n"}))
        << "reply: " << reply;
  }
}

TEST(DasSend, RefusedLineIsLoggedAndTouchesNoSocket) {
  struct Row {
    const char* name;
    Json extra;
    std::string symbol;
    std::string log_line;
  };
  const Row rows[] = {
      {"montage a number", {{"montage", 2}}, "AAPL",
       "DAS command channel refused to build a command: montage must be 1-32 chars of letters/digits/space/_/-"},
      {"bad symbol", Json::object(), "1ABC", "DAS command channel refused to build a command: bad symbol"},
  };
  for (const Row& row : rows) {
    // The listener is ready to accept, so a connect count of 0 shows that the line was refused
    // before the channel turned to the network.
    TcpListener listener;
    Channel das;
    DasSendResult result = das.send(row.symbol, settings_for(listener.port(), row.extra));
    EXPECT_FALSE(result.ok) << "case: " << row.name;
    EXPECT_EQ(result.reason, "das_cmd_bad_config") << "case: " << row.name;
    EXPECT_EQ(result.ms, 0) << "case: " << row.name;
    EXPECT_EQ(das.sockets.connects, 0) << "case: " << row.name;
    EXPECT_EQ(das.log.lines(), std::vector<std::string>{row.log_line}) << "case: " << row.name;
  }
}

TEST(DasSend, ConcurrentSendsNeverInterleave) {
  TcpListener listener;
  Channel das;
  const Json settings = settings_for(listener.port());
  constexpr int kThreads = 8;
  constexpr int kSendsEach = 40;
  std::multiset<std::string> expected;
  std::vector<std::vector<std::string>> symbols(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSendsEach; ++i) {
      // Each symbol is unique and short enough to be valid: the longest, such as T7S39, has 5 of
      // the 12 characters allowed. A lost, doubled or torn line therefore shows up in the final
      // comparison.
      std::string symbol = "T" + std::to_string(t) + "S" + std::to_string(i);
      symbols[static_cast<std::size_t>(t)].push_back(symbol);
      expected.insert("SCRIPT Montage1 SYMBOL " + symbol);
    }
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while threads start. The rest is
    // captured by reference and stays alive until the joins below; the symbols are just read from
    // then on.
    threads.emplace_back([&, t] {
      for (const std::string& symbol : symbols[static_cast<std::size_t>(t)]) {
        if (!das.send(symbol, settings).ok) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  std::size_t total = 0;
  // The two extra bytes are the CR LF, which the expected lines leave out.
  for (const std::string& line : expected) total += line.size() + 2;
  ASSERT_TRUE(listener.wait_for_total_bytes(total));
  // The 320 sends share one connection, so their bytes form a single stream and could mix if
  // writes were not kept apart.
  EXPECT_EQ(listener.accept_count(), 1u);
  std::multiset<std::string> got;
  const std::string stream = listener.all_received();
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t end = stream.find("\r\n", at);
    // The test has to stop here when no line end is found: npos + 2 wraps around to 1, and the
    // loop would start over from there without end.
    ASSERT_NE(end, std::string::npos) << "unterminated tail: " << stream.substr(at);
    got.insert(stream.substr(at, end - at));
    at = end + 2;
  }
  // The order between threads is not fixed, so the lines are compared as multisets, which ignore
  // order but still count duplicates.
  EXPECT_EQ(got, expected);
}

TEST(DasSend, MillisecondsComeFromTheChannelsClock) {
  // A clock the test moves: the write takes 7 ms of it, and only what lies between the start and the
  // end of the send counts.
  testing_support::FakeClock clock;
  DasSocketOps ops;
  // The socket value 1 is a mere token: the four functions here never hand it to the system.
  ops.connect = [](const std::string&, int, double) { return std::optional<DasSocket>(1); };
  ops.write_all = [&clock](DasSocket, std::string_view) {
    // The one step of the clock during the send. 7900 microseconds must give 7, so the part below
    // a millisecond is cut off and not rounded to 8.
    clock.advance(std::chrono::microseconds(7900));
    return true;
  };
  ops.peer_open = [](DasSocket) { return true; };
  ops.close = [](DasSocket) {};
  testing_support::RecordingLog log;
  DasChannel channel(ops, clock);
  // Five hours pass between building the channel and sending; they would appear in the result if
  // the time ran from the construction.
  clock.advance(std::chrono::hours(5));
  const DasSendResult result = channel.das_cmd_send("AAPL", settings_for(9910), log);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.ms, 7);
}

}  // namespace
}  // namespace quillmere::das
