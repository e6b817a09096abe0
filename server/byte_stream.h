#pragma once
// The byte source and sink that the front door and the frame codec read and write. Connections use
// the socket stream; tests drive the same code with the buffer stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/socket_io.h"

namespace quillmere::server {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Up to max bytes, waiting for at least one; 0 when the stream has ended or failed. Bytes put back
  // come first, and never more than max of them.
  std::size_t read_some(char* dst, std::size_t max);

  // The next byte without consuming it, waiting for it; nothing when the stream has ended or failed.
  std::optional<std::uint8_t> peek_byte();

  // Makes bytes that were read ahead the next ones to be read (the request head reader reads in
  // chunks and may take the start of the first frame with it).
  void put_back(std::string_view bytes);

  // Writes every byte; false on a write error.
  virtual bool write_all(std::string_view bytes) = 0;

  // True when the other end has closed the connection, as far as can be told without waiting.
  virtual bool peer_closed() { return false; }

  // Up to max of the bytes that have arrived and are not read yet (put back ones first), without
  // consuming them and without waiting.
  std::string waiting_bytes(std::size_t max);

 protected:
  virtual std::size_t read_raw(char* dst, std::size_t max) = 0;
  virtual std::optional<std::uint8_t> peek_raw() = 0;
  virtual std::string peek_waiting_raw(std::size_t max) = 0;

 private:
  std::string pending_;
  std::size_t pending_pos_ = 0;
};

// A connected socket. It does not own the socket: whoever accepted it closes it.
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(SocketHandle socket) : socket_(socket) {}
  bool write_all(std::string_view bytes) override;
  bool peer_closed() override { return socket_peer_closed(socket_); }

 protected:
  std::size_t read_raw(char* dst, std::size_t max) override;
  std::optional<std::uint8_t> peek_raw() override;
  std::string peek_waiting_raw(std::size_t max) override { return socket_peek_waiting(socket_, max); }

 private:
  SocketHandle socket_;
};

// A fixed input and a recorded output, for tests. It counts the bytes consumed, so a test can tell
// exactly how far a reader went.
class BufferStream final : public ByteStream {
 public:
  explicit BufferStream(std::string input = {}) : input_(std::move(input)) {}
  bool write_all(std::string_view bytes) override;

  const std::string& written() const { return written_; }
  std::size_t consumed() const { return position_; }
  void fail_writes(bool fail) { fail_writes_ = fail; }
  // Hands out at most this many bytes per read, as a slow sender would.
  void limit_reads_to(std::size_t bytes) { read_limit_ = bytes; }

 protected:
  std::size_t read_raw(char* dst, std::size_t max) override;
  std::optional<std::uint8_t> peek_raw() override;
  std::string peek_waiting_raw(std::size_t max) override { return input_.substr(position_, max); }

 private:
  std::string input_;
  std::size_t position_ = 0;
  std::string written_;
  bool fail_writes_ = false;
  std::size_t read_limit_ = static_cast<std::size_t>(-1);
};

}  // namespace quillmere::server
