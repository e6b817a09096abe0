#pragma once
// A plain TCP client for talking to the server byte by byte: what a browser or a misbehaving client
// would send, and exactly what comes back.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::testing_support {

class TcpClient {
 public:
  // Connects to 127.0.0.1:port; throws when it cannot. Every read gives up after 10 seconds.
  explicit TcpClient(int port);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Sends every byte in one go where the system allows; false on a socket error.
  bool send(std::string_view bytes);
  // Exactly n bytes, or nothing when the stream ends, fails or stays silent first.
  std::optional<std::string> read_exact(std::size_t n);
  // Up to and including the marker; nothing when the stream ends first.
  std::optional<std::string> read_until(std::string_view marker);
  // Everything until the server ends the stream (a reset counts as the end).
  std::string read_to_end();
  // True when the server ended the stream (or reset it) without sending another byte; false when a
  // byte came or the server stayed silent for the whole time-out.
  bool at_end();

  void shutdown_write();
  void close();
  // "127.0.0.1:<our port>": how the server names this connection in its log.
  std::string peer_text() const;

 private:
  bool fill();  // one more read into the buffer; false at the end of the stream
  int fd_ = -1;
  std::string buffer_;
  bool timed_out_ = false;
};

}  // namespace quillmere::testing_support
