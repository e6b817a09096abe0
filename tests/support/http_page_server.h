#pragma once
// A small HTTP server for browser tests: serves one HTML page at every GET path of its origin and keeps
// what the page POSTs to /report, so the test can read what the page saw.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing_support {

class HttpPageServer {
 public:
  // Listens on `address` (an IPv4 loopback address such as 127.0.0.1 or 127.0.0.2) at a free port.
  // Throws std::runtime_error when it cannot listen.
  HttpPageServer(const std::string& address, std::string page);
  ~HttpPageServer();
  HttpPageServer(const HttpPageServer&) = delete;
  HttpPageServer& operator=(const HttpPageServer&) = delete;

  int port() const { return port_; }

  // The body of the first POST to /report, once it has arrived, or nothing when the limit passes.
  std::optional<std::string> wait_for_report(std::chrono::milliseconds limit);

  // The request lines served so far, for failure messages.
  std::vector<std::string> request_lines() const;

 private:
  struct Client {
    int fd;
    std::string buffer;
  };
  void run();
  // True when the client's request is complete and has been answered.
  bool answer_if_complete(Client& client);

  std::string page_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::optional<std::string> report_;
  std::vector<std::string> request_lines_;
  std::thread thread_;
};

}  // namespace quillmere::testing_support
