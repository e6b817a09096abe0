/*
 * Exchanges raw bytes with a loopback server over one blocking socket. Reads share one buffer:
 * fill appends what a single recv brings, and the read methods take their results from its front,
 * so bytes beyond a count or marker stay for the next call. A read that fails leaves what has
 * arrived in the buffer.
 */
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quillmere::testing_support {

TcpClient::TcpClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  timeval limit{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
}

TcpClient::~TcpClient() { close(); }

bool TcpClient::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that could end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool TcpClient::fill() {
  char chunk[4096];
  timed_out_ = false;
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // An expired receive time-out is reported as EAGAIN; recording it lets at_end tell a silent
    // server from an ended stream.
    timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return false;
  }
}

std::optional<std::string> TcpClient::read_exact(std::size_t n) {
  while (buffer_.size() < n) {
    if (!fill()) return std::nullopt;
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

std::optional<std::string> TcpClient::read_until(std::string_view marker) {
  for (;;) {
    const auto found = buffer_.find(marker);
    // With "ab\r\ncd" buffered and the marker "\r\n", found is 2, so four bytes are returned and
    // "cd" stays.
    if (found != std::string::npos) return read_exact(found + marker.size());
    if (!fill()) return std::nullopt;
  }
}

std::string TcpClient::read_to_end() {
  while (fill()) {
  }
  std::string out;
  out.swap(buffer_);
  return out;
}

// The order matters: timed_out_ describes the fill just made.
bool TcpClient::at_end() { return buffer_.empty() && !fill() && !timed_out_; }

void TcpClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

void TcpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string TcpClient::peer_text() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace quillmere::testing_support
