#pragma once
// A real TCP server on 127.0.0.1 for tests: binds port 0, accepts on its own thread and records the bytes
// of every accepted connection in acceptance order. It can be stopped (listening socket and all accepted
// connections closed) and started again on the same port, as a restarted application would be.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmere::testing_support {

class TcpListener {
 public:
  TcpListener();  // listening when constructed
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int port() const { return port_; }

  // Closes the listening socket and every accepted connection; afterwards nothing listens on the port.
  void stop();
  // Listens again on the same port. Records of earlier connections are kept.
  void restart();

  std::size_t accept_count() const;
  // The bytes received on each accepted connection so far, in acceptance order.
  std::vector<std::string> received() const;
  // All bytes received on all connections, in acceptance order.
  std::string all_received() const;

  // Wait until the condition holds (true) or the limit passes (false).
  bool wait_for_accepts(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_for_bytes(std::size_t connection, std::size_t bytes,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_for_total_bytes(std::size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True once the client has closed the connection (end of stream or reset seen).
  bool wait_for_client_close(std::size_t connection, std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Writes bytes to the client on an open accepted connection, as a server answering would.
  void send_to(std::size_t connection, std::string_view bytes);

 private:
  struct Connection {
    int fd = -1;
    std::string bytes;
    bool client_closed = false;
  };

  void start(int port);
  void run();
  template <class Condition>
  bool wait_until(std::chrono::milliseconds limit, Condition condition);

  int port_ = 0;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Connection> connections_;
};

}  // namespace quillmere::testing_support
