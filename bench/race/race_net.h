#pragma once
// The race client's sockets: loopback connections, the websocket opening handshake, masked client
// frames, and a reader of server frames (or of fixed-size raw replies) over a growing buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::bench {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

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

// One client frame: FIN, the opcode, the mask bit and a fixed masking key.
inline std::string masked_frame(std::string_view payload, unsigned char opcode = 0x1) {
  const std::array<unsigned char, 4> mask = {0x37, 0xfa, 0x21, 0x3d};
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  }
  for (unsigned char byte : mask) frame.push_back(static_cast<char>(byte));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]));
  }
  return frame;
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

// The key and accept value of RFC 6455 section 1.3.
inline constexpr std::string_view CLIENT_KEY = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr std::string_view EXPECTED_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

inline std::string upgrade_request(int port) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(CLIENT_KEY) +
         "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n";
}

}  // namespace quillmere::bench
