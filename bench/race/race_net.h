#pragma once
// The race client's sockets: loopback connections, free ports, whole sends, and a reader of server
// frames (or of fixed-size raw replies) over a growing buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "../bench_net.h"

namespace quillmere::bench {

// Nothing when nothing accepts on the port (yet).
inline std::optional<Fd> try_connect(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  const sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A port on 127.0.0.1 that was free a moment ago.
inline int free_port() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socklen_t size = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// What arrives from a server: websocket frames, or raw replies of a fixed size (the TCP floor).
class ReplyReader {
 public:
  explicit ReplyReader(std::size_t raw_reply_bytes = 0) : raw_reply_bytes_(raw_reply_bytes) {}

  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  void append(std::string_view data) { buffer_.append(data); }

  // The next complete reply's payload (and its opcode; 1 for raw replies), or nothing yet.
  std::optional<std::pair<int, std::string>> next() {
    const std::string_view rest = std::string_view(buffer_).substr(start_);
    if (raw_reply_bytes_ > 0) {
      if (rest.size() < raw_reply_bytes_) return compact(), std::nullopt;
      start_ += raw_reply_bytes_;
      return std::pair<int, std::string>{1, std::string(rest.substr(0, raw_reply_bytes_))};
    }
    if (rest.size() < 2) return compact(), std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    std::size_t header = 2;
    std::uint64_t length = byte(1) & 0x7f;
    if (length == 126) header = 4;
    if (length == 127) header = 10;
    if (rest.size() < header) return compact(), std::nullopt;
    if (header > 2) {
      length = 0;
      for (std::size_t i = 2; i < header; ++i) length = (length << 8) | byte(i);
    }
    if (rest.size() < header + length) return compact(), std::nullopt;
    std::pair<int, std::string> frame{byte(0) & 0x0f, std::string(rest.substr(header, static_cast<std::size_t>(length)))};
    start_ += header + static_cast<std::size_t>(length);
    return frame;
  }

  // The bytes before the first reply (the response head of an upgrade), once they are complete.
  std::optional<std::string> take_head() {
    const auto end = buffer_.find("\r\n\r\n", start_);
    if (end == std::string::npos) return std::nullopt;
    std::string head = buffer_.substr(start_, end - start_);
    start_ = end + 4;
    return head;
  }

 private:
  void compact() {
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
  }

  std::size_t raw_reply_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;
};

inline std::string upgrade_request(int port) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(CLIENT_KEY) +
         "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n";
}

}  // namespace quillmere::bench
