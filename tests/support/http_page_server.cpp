/*
 * Serves one fixed page and collects a report over plain sockets, on a thread that the constructor
 * starts and the destructor joins. That thread, in run(), gathers each connection's bytes in a
 * Client until answer_if_complete() finds a whole request and answers it; the connection is then
 * closed. Request lines and the report cross to the test's thread under mutex_, and reported_
 * wakes wait_for_report(). The destructor wakes the loop through a pipe, since its poll has no
 * time limit.
 */
#include "support/http_page_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quillmere::testing_support {
namespace {

constexpr std::size_t MAX_REQUEST_BYTES = 1 << 20;

// MSG_NOSIGNAL turns a write to a browser that has gone into an error return instead of a SIGPIPE,
// which by default ends the whole test program. A send may take only part of the bytes.
void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The Content-Length of a request head, 0 when it has none.
std::size_t content_length(const std::string& head) {
  const std::string lowered = lower(head);
  const auto at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the searched text, line break and colon included. Lowering keeps the
  // length, so the offset fits `head` too: right after "POST /report HTTP/1.1" it is 21, and
  // strtoul reads from 38 on, skipping the space.
  return static_cast<std::size_t>(std::strtoul(head.c_str() + at + 17, nullptr, 10));
}

std::string response(const std::string& status, const std::string& type, const std::string& body) {
  std::string head = "HTTP/1.1 " + status + "\r\nConnection: close\r\nCache-Control: no-store\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n";
  if (!type.empty()) head += "Content-Type: " + type + "\r\n";
  return head + "\r\n" + body;
}

}  // namespace

HttpPageServer::HttpPageServer(const std::string& address, std::string page) : page_(std::move(page)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = 0;
  if (listen_fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listen_fd_, 16) != 0) {
    const std::string reason = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("page server cannot listen on " + address + ": " + reason);
  }
  // The bind to port 0 let the kernel choose; reading the address back tells which port it took.
  socklen_t size = sizeof where;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&where), &size);
  port_ = ntohs(where.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("pipe failed");
  }
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  thread_ = std::thread([this] { run(); });
}

HttpPageServer::~HttpPageServer() {
  const char byte = 'x';
  (void)!::write(wake_write_, &byte, 1);
  // The join comes before the closes, because run() uses these descriptors until it returns.
  thread_.join();
  ::close(wake_read_);
  ::close(wake_write_);
  ::close(listen_fd_);
}

std::optional<std::string> HttpPageServer::wait_for_report(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a report that came earlier is returned at once.
  reported_.wait_for(lock, limit, [this] { return report_.has_value(); });
  return report_;
}

std::vector<std::string> HttpPageServer::request_lines() const {
  std::lock_guard lock(mutex_);
  return request_lines_;
}

// One thread serves every connection through poll: a browser may hold idle pre-connected sockets open,
// which must not stall the request that matters.
void HttpPageServer::run() {
  std::vector<Client> clients;
  for (;;) {
    std::vector<pollfd> fds = {{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const auto& client : clients) fds.push_back({client.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients.push_back({fd, {}});
    }
    std::vector<int> finished;
    // Entry i belongs to clients[i - 2], after the two fixed entries. A client accepted just now
    // has no entry until the next round, and finished ones are removed only after this loop, so
    // the pairing holds.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto& client = clients[i - 2];
      char chunk[4096];
      ssize_t got = ::recv(client.fd, chunk, sizeof chunk, 0);
      if (got > 0) client.buffer.append(chunk, static_cast<std::size_t>(got));
      if (got <= 0 || client.buffer.size() > MAX_REQUEST_BYTES || answer_if_complete(client)) {
        finished.push_back(client.fd);
      }
    }
    for (int fd : finished) {
      ::close(fd);
      std::erase_if(clients, [fd](const Client& client) { return client.fd == fd; });
    }
  }
  for (const auto& client : clients) ::close(client.fd);
}

bool HttpPageServer::answer_if_complete(Client& client) {
  const auto head_end = client.buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const std::string head = client.buffer.substr(0, head_end);
  const std::size_t body_size = content_length(head);
  // With the head ending at 60 and a body of 12, 60 + 4 + 12 = 76 bytes are needed; with fewer,
  // run() keeps reading.
  if (client.buffer.size() < head_end + 4 + body_size) return false;
  const std::string body = client.buffer.substr(head_end + 4, body_size);
  const std::string request_line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    request_lines_.push_back(request_line);
  }

  // The space after the path makes the match exact: a POST to /reports falls through to the 405.
  if (request_line.rfind("POST /report ", 0) == 0) {
    {
      std::lock_guard lock(mutex_);
      // Later reports get the same 204 but do not replace the first.
      if (!report_) report_ = body;
    }
    reported_.notify_all();
    send_all(client.fd, response("204 No Content", "", ""));
  } else if (request_line.rfind("GET /favicon.ico ", 0) == 0) {
    send_all(client.fd, response("404 Not Found", "text/plain", ""));
  } else if (request_line.rfind("GET ", 0) == 0) {
    send_all(client.fd, response("200 OK", "text/html; charset=utf-8", page_));
  } else {
    send_all(client.fd, response("405 Method Not Allowed", "text/plain", ""));
  }
  return true;
}

}  // namespace quillmere::testing_support
