/*
 * Runs serve() with real sockets and checks how it starts, answers, stops and fails. serve()
 * blocks, so it gets a thread of its own, clients connect to its port, and the log in a TempHome
 * is compared; one test starts the whole program instead. connector_already_running() is also
 * tried against PlainListener, which can send any given reply. Connection threads outlive serve(),
 * so tests wait for the disconnect lines before the TempHome they log to goes away.
 */
#include "server/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "server/frame_codec.h"
#include "common/build_info.h"
#include "settings/settings.h"
#include "support/program_run.h"
#include "support/program_parts.h"
#include "support/server_harness.h"
#include "support/tcp_client.h"
#include "support/temp_home.h"
#include "support/ws_client.h"

namespace quillmere::server {
namespace {

using testing_support::client_frame;
using testing_support::log_messages;
using testing_support::read_server_frame;
using testing_support::ServeThread;
using testing_support::TcpClient;
using testing_support::TempHome;

// The symbol is pasted in as it is, so it must hold nothing that JSON would need escaped.
std::string tws_dry_run_link(const std::string& symbol) {
  return R"({"type": "link", "symbol": ")" + symbol + R"(", "target": "tws", "dryRun": true})";
}

// The server turns symbols to upper case and the comparison is byte for byte, so pass the symbol
// in upper case.
std::string expected_dry_run_ack(const std::string& symbol) {
  return R"({"type": "ack", "symbol": ")" + symbol + R"(", "dryRun": true})";
}

// A listening socket on 127.0.0.1 that is not a connector.
class PlainListener {
 public:
  // The port stays 0 for bind(), so the system picks a free one, and getsockname() reports which.
  // A failed socket() call also ends in the throw, as bind() then fails on -1.
  PlainListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
  }
  // The order matters: on Linux shutdown() wakes a thread blocked in accept(), the join waits for
  // it, and only then is the descriptor closed, so the thread never uses a number that has been
  // given to another file.
  ~PlainListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

  // Accepts one connection, reads the request head, sends `reply` and then closes or holds the
  // connection open until the listener is destroyed.
  void answer_once(std::string reply, bool then_close) {
    // At most one call per listener: assigning to a thread_ that is still joinable ends the
    // process. reply is moved into the thread and lives as long as the thread needs it.
    thread_ = std::thread([this, reply = std::move(reply), then_close] {
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      char chunk[1024];
      // Reads the request before answering. Closing a TCP socket with unread bytes can send a
      // reset, and the prober could then lose the reply.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        head.append(chunk, static_cast<std::size_t>(n));
      }
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (!then_close) {
        // Holds the connection until the prober gives up and closes its end.
        while (::recv(connection, chunk, sizeof chunk, 0) > 0) {
        }
      }
      ::close(connection);
    });
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Serve, CallsOnReadyThenLogsTheStartLinesAndEndsOnSigintOrSigterm) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    TempHome home;
    testing_support::ProgramParts parts;
    const int port = testing_support::free_port();
    // Starts at a value that cannot pass the check for 0 below, so a callback that never stored
    // its count would be noticed.
    std::size_t log_lines_at_ready = 99;
    int ready_calls = 0;
    bool ready = false;
    std::mutex lock;
    std::condition_variable changed;
    ServeOutcome outcome;
    std::thread serving([&] {
      // outcome is written on this thread and read only after join(); the values set in the
      // callback are guarded by lock.
      outcome = serve(port, settings::DEFAULT_CONFIG(), parts.paths, parts.services, [&] {
        const std::lock_guard<std::mutex> hold(lock);
        log_lines_at_ready = log_messages(home).size();
        ++ready_calls;
        ready = true;
        changed.notify_all();
      });
    });
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return ready; }));
    }
    {
      TcpClient visitor(port);  // the server is listening once on_ready has run
      visitor.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_NE(visitor.read_to_end().find("Quillmere Connector"), std::string::npos);
    }
    ASSERT_TRUE(testing_support::wait_for_disconnects(home, 1));

    ::pthread_kill(serving.native_handle(), signal_number);
    // The signal went to the serving thread itself, not to the process at large; serve() must
    // return for this join to end.
    serving.join();
    EXPECT_TRUE(outcome.interrupted) << "signal " << signal_number;
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(ready_calls, 1);
    EXPECT_EQ(log_lines_at_ready, 0u);
    const auto log = log_messages(home);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "quillmere-connector v" + std::string(common::VERSION) +
                          " listening on ws://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(log[1], "config: " + home.config_path().string() + " | log: " + home.log_path().string());
    EXPECT_THROW(TcpClient{port}, std::runtime_error);  // the listener is gone
  }
}

TEST(Serve, GivesEveryConnectionItsOwnThreadAndStopsWithConnectionsOpen) {
  TempHome home;
  const int port = testing_support::free_port();
  ServeThread server(port);
  ASSERT_TRUE(server.ready());

  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<TcpClient>(port));
    ASSERT_TRUE(testing_support::upgrade(*clients.back())) << "connection " << i;
  }
  // Answered last connection first: no connection waits for another one.
  for (int i = 39; i >= 0; --i) {
    const std::string symbol = "S" + std::to_string(i);
    clients[static_cast<std::size_t>(i)]->send(client_frame(OPCODE_TEXT, tws_dry_run_link(symbol)));
    const auto ack = read_server_frame(*clients[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(ack) << "connection " << i;
    EXPECT_EQ(ack->payload, expected_dry_run_ack(symbol));
  }
  const ServeOutcome outcome = server.stop(SIGTERM);
  EXPECT_TRUE(outcome.interrupted);
  // The connection threads outlive serve: they end with their clients.
  clients.clear();
  EXPECT_TRUE(testing_support::wait_for_disconnects(home, 40));
}

TEST(Serve, HandlesADeeplyNestedMessageOnAConnectionThread) {
  TempHome home;
  const int port = testing_support::free_port();
  ServeThread server(port);
  ASSERT_TRUE(server.ready());
  TcpClient client(port);
  ASSERT_TRUE(testing_support::upgrade(client));
  // 2048 + 2048 brackets make 4096 bytes, the largest payload the frame reader accepts. This
  // message is balanced; the next opens 4096 levels and closes none. Neither gets a reply: the
  // next frame read is the ack to the third message.
  client.send(client_frame(OPCODE_TEXT, std::string(2048, '[') + std::string(2048, ']')));
  client.send(client_frame(OPCODE_TEXT, std::string(4096, '[')));
  client.send(client_frame(OPCODE_TEXT, tws_dry_run_link("deep")));
  const auto ack = read_server_frame(client);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->payload, expected_dry_run_ack("DEEP"));
  client.close();
  EXPECT_TRUE(testing_support::wait_for_disconnects(home, 1));
}

TEST(Serve, ReadsADeeplyNestedMontageOnAConnectionThread) {
  // The loader refuses such a file now; the settings object itself must still never be walked
  // recursively on a connection thread's small stack, whatever it holds.
  TempHome home;
  // An empty directory to serve as PATH, so that xdotool cannot be found and no key is typed.
  const std::string no_tools = (home.path() / "no-tools").string();
  std::filesystem::create_directory(no_tools);
  // Copied because setenv() may invalidate the pointer that getenv() returned; an unset PATH is
  // taken as empty.
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", no_tools.c_str(), 1);
  Json montage = Json::array();
  // Wraps the array built so far in a new one, 3000 times: [] becomes [[]], then [[[]]]. Moving
  // instead of copying keeps each step from walking all the levels below.
  for (int level = 0; level < 3000; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(montage));
    montage = std::move(outer);
  }
  Json settings = settings::DEFAULT_CONFIG();
  settings["das_cmd"]["enabled"] = true;
  settings["das_cmd"]["montage"] = std::move(montage);
  const int port = testing_support::free_port();
  {
    // Starts after PATH is changed and ends before it is put back, since setenv() must not run
    // while another thread reads the environment.
    ServeThread server(port, std::move(settings));
    ASSERT_TRUE(server.ready());
    TcpClient client(port);
    ASSERT_TRUE(testing_support::upgrade(client));
    client.send(client_frame(OPCODE_TEXT, R"({"type": "link", "symbol": "AAPL", "target": "das"})"));
    const auto ack = read_server_frame(client);
    ASSERT_TRUE(ack);
    EXPECT_NE(ack->payload.find(R"("error": "xdotool_missing")"), std::string::npos) << ack->payload;
    client.close();
    EXPECT_TRUE(testing_support::wait_for_disconnects(home, 1));
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST(Serve, FailsWithTheSystemsDescriptionOnAPortThatIsTaken) {
  TempHome home;
  const int port = testing_support::free_port();
  ServeThread first(port);
  ASSERT_TRUE(first.ready());

  ServeThread second(port);
  const ServeOutcome outcome = second.wait_end();
  EXPECT_FALSE(outcome.interrupted);
  EXPECT_EQ(outcome.error, std::system_category().message(EADDRINUSE));
  EXPECT_EQ(second.ready_calls(), 0);
  // The probe reaches the first server as a plain visitor; its connection gives the one disconnect
  // awaited below.
  EXPECT_TRUE(connector_already_running(port));
  EXPECT_TRUE(testing_support::wait_for_disconnects(home, 1));

  PlainListener other;
  ServeThread third(other.port());
  EXPECT_EQ(third.wait_end().error, std::system_category().message(EADDRINUSE));

  // Only the first serve logged its start.
  const auto log = log_messages(home);
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& line) { return line.find(" listening on ") != std::string::npos; }),
      1);
}

TEST(Serve, TheProgramStopsCleanlyWhileConnectionsAreMidMessage) {
  TempHome home;
  const int port = testing_support::free_port();
  const testing_support::EnvChanges env = {{"HOME", home.path().string()},
                                           {"QUILLMERE_CONNECTOR_PORT", std::to_string(port)}};
  // Connection threads are detached and still running when the server stops: some wait inside a frame
  // that never completes, some are dispatching and logging. The process must end the same way every time.
  const std::string link = client_frame(1, R"({"type": "link", "symbol": "AAPL", "target": "tradingview", "dryRun": true})");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each round checks the log from its first line, so the file of the round before must go.
    std::filesystem::remove(home.log_path());
    testing_support::RunningProgram program({}, env);
    // The config line is logged after the listening line, so the port is open by now.
    ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
    std::vector<std::unique_ptr<TcpClient>> waiting;
    for (int i = 0; i < 50; ++i) {
      waiting.push_back(std::make_unique<TcpClient>(port));
      ASSERT_TRUE(testing_support::upgrade(*waiting.back()));
      waiting.back()->send(link.substr(0, link.size() / 2));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
      senders.emplace_back([&] {
        TcpClient busy(port);
        if (!testing_support::upgrade(busy)) return;
        while (!stop && busy.send(link)) {
        }
      });
    }
    // Kept for later instead of asserted here: leaving the test with the senders not yet joined
    // would end the process.
    const bool dispatching = program.wait_for_output("dry-run: would type AAPL");
    // The signal goes out while the senders are still busy; stop is set only afterwards, so links
    // keep arriving as the server ends.
    const auto run = program.stop(SIGINT);
    stop = true;
    for (auto& sender : senders) sender.join();
    EXPECT_TRUE(dispatching) << run.out.substr(0, 2000);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // Threads still dispatching may log after it; the line itself is always there.
    EXPECT_NE(run.out.find(" stopped\n"), std::string::npos)
        << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
    EXPECT_EQ(run.err, "");

    // Every line of the file whole: lines of threads logging at once never tear or mix.
    const std::string log = home.read_log();
    EXPECT_TRUE(log.ends_with("\n"));
    // regex_match needs the whole line to fit one of these messages, so two messages run together
    // do not match.
    const std::regex server_line(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (quillmere-connector v\\S+ listening on ws://127\\.0\\.0\\.1:\\d+|"
        "config: .+ \\| log: .+|client connected: 127\\.0\\.0\\.1:\\d+ \\(origin http://localhost\\)|"
        "client disconnected: 127\\.0\\.0\\.1:\\d+|dry-run: would type AAPL into tradingview \\(channel default\\)|stopped)");
    bool started = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // Start warnings (no display, no typing tool) may come first.
      started = started || line.find(" listening on ws://") != std::string::npos;
      if (started) ASSERT_TRUE(std::regex_match(line, server_line)) << line.substr(0, 200);
    }
    EXPECT_TRUE(started);
  }
}

TEST(ConnectorAlreadyRunning, IsFalseWhereNothingListens) {
  EXPECT_FALSE(connector_already_running(testing_support::free_port()));
}

TEST(ConnectorAlreadyRunning, IsFalseForAServerWithoutTheMarker) {
  PlainListener other;
  other.answer_once("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true);
  EXPECT_FALSE(connector_already_running(other.port()));
}

TEST(ConnectorAlreadyRunning, IsTrueForTheMarkerFromAnyServerThatEndsItsReply) {
  PlainListener other;
  // The name alone is the marker, and the version is not compared. Without a Content-Length, the
  // closed connection marks the end of the reply.
  other.answer_once("HTTP/1.1 200 OK\r\n\r\nQuillmere Connector v0.0.1", true);
  EXPECT_TRUE(connector_already_running(other.port()));
}

TEST(ConnectorAlreadyRunning, GivesUpAfterTheTimeOutEvenWithTheMarkerInHand) {
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {{"never replies", ""},
               {"replies and holds the connection", "HTTP/1.1 200 OK\r\n\r\nQuillmere Connector"}};
  for (const auto& row : cases) {
    // The second case sends the marker but never ends the connection, and that does not count. The
    // listener is new in each round, and its destructor waits until the probe has closed its side.
    PlainListener other;
    other.answer_once(row.reply, false);
    EXPECT_FALSE(connector_already_running(other.port())) << "case: " << row.name;
  }
}

}  // namespace
}  // namespace quillmere::server
