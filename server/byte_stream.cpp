/*
 * Reads serve the bytes put back into pending_ first and turn to the concrete stream's raw calls
 * only once those are used up; the socket and buffer streams supply the raw side.
 */
#include "server/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace quillmere::server {

std::size_t ByteStream::read_some(char* dst, std::size_t max) {
  if (pending_pos_ < pending_.size()) {
    const std::size_t n = std::min(max, pending_.size() - pending_pos_);
    std::memcpy(dst, pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    if (pending_pos_ == pending_.size()) {
      pending_.clear();
      pending_pos_ = 0;
    }
    // May be fewer than max: going on to read_raw could wait although bytes are already in hand.
    return n;
  }
  return max == 0 ? 0 : read_raw(dst, max);
}

std::optional<std::uint8_t> ByteStream::peek_byte() {
  if (pending_pos_ < pending_.size()) return static_cast<std::uint8_t>(pending_[pending_pos_]);
  return peek_raw();
}

std::string ByteStream::waiting_bytes(std::size_t max) {
  // pending_pos_ never exceeds the size, so substr cannot throw.
  std::string bytes = pending_.substr(pending_pos_, max);
  if (bytes.size() < max) bytes += peek_waiting_raw(max - bytes.size());
  return bytes;
}

void ByteStream::put_back(std::string_view bytes) {
  // Dropping the consumed part first keeps the order: "abcd" read up to "c", then "xy" put back,
  // reads on as "xycd".
  pending_.erase(0, pending_pos_);
  pending_pos_ = 0;
  pending_.insert(0, bytes);
}

bool SocketStream::write_all(std::string_view bytes) { return socket_send_all(socket_, bytes); }

std::size_t SocketStream::read_raw(char* dst, std::size_t max) { return socket_recv(socket_, dst, max); }

std::optional<std::uint8_t> SocketStream::peek_raw() { return socket_peek_byte(socket_); }

bool BufferStream::write_all(std::string_view bytes) {
  if (fail_writes_) return false;
  written_.append(bytes);
  return true;
}

std::size_t BufferStream::read_raw(char* dst, std::size_t max) {
  // At the end of the input this is 0, which callers take as the stream's end.
  const std::size_t n = std::min({max, read_limit_, input_.size() - position_});
  std::memcpy(dst, input_.data() + position_, n);
  position_ += n;
  return n;
}

std::optional<std::uint8_t> BufferStream::peek_raw() {
  if (position_ == input_.size()) return std::nullopt;
  return static_cast<std::uint8_t>(input_[position_]);
}

}  // namespace quillmere::server
