#pragma once
// Runs the server's code in the test process: one connection through _handle_client behind a real
// loopback listener, or the whole serve() on a thread of its own.
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "server/listener.h"
#include "support/program_parts.h"
#include "support/temp_home.h"

namespace quillmere::testing_support {

// A listener on 127.0.0.1 at a free port whose thread accepts one connection and runs
// _handle_client on it, with the program's parts under the current HOME. Destroy clients before the
// harness: the handler ends when its client does.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(Json settings);
  OneConnectionServer();  // with the default settings
  ~OneConnectionServer();
  OneConnectionServer(const OneConnectionServer&) = delete;
  OneConnectionServer& operator=(const OneConnectionServer&) = delete;

  int port() const { return port_; }
  // Waits until the handler has returned (it has closed the socket and logged its last line).
  void wait_handler();

 private:
  Json settings_;
  ProgramParts parts_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// serve() on its own thread, with the program's parts under the current HOME. The constructor returns
// once serve has called on_ready or has ended. Connection threads are detached: wait for them
// (wait_for_disconnects) before the harness goes away.
class ServeThread {
 public:
  explicit ServeThread(int port, Json settings);
  explicit ServeThread(int port);  // with the default settings
  ~ServeThread();
  ServeThread(const ServeThread&) = delete;
  ServeThread& operator=(const ServeThread&) = delete;

  bool ready() {
    const std::lock_guard<std::mutex> hold(lock_);
    return ready_;
  }
  int ready_calls() {
    const std::lock_guard<std::mutex> hold(lock_);
    return ready_calls_;
  }
  // Sends the signal to the serving thread (unless serve has ended) and waits for serve to return.
  server::ServeOutcome stop(int signal_number = SIGTERM);
  // Waits for serve to return by itself (a failed start).
  server::ServeOutcome wait_end();

 private:
  Json settings_;
  ProgramParts parts_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  int ready_calls_ = 0;
  bool ended_ = false;
  server::ServeOutcome outcome_;
};

// The log's messages without their time stamps, in order.
std::vector<std::string> log_messages(const TempHome& home);

// Waits until the log holds `count` "client disconnected" lines (false when 10 seconds pass first).
// Connection threads under serve() are detached: a test waits for them before its home goes away.
bool wait_for_disconnects(const TempHome& home, std::size_t count);

}  // namespace quillmere::testing_support
