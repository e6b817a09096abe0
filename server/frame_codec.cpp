#include "server/frame_codec.h"

#include <cstring>
#include <utility>

namespace quillmere::server {

namespace {

// The frame's head for a payload of n bytes into out (at least 10 bytes); gives its length.
std::size_t frame_head(char* out, std::uint8_t opcode, std::uint64_t n) {
  out[0] = static_cast<char>(0x80 | (opcode & 0x0F));
  if (n < 126) {
    out[1] = static_cast<char>(n);
    return 2;
  }
  if (n < 65536) {
    out[1] = static_cast<char>(126);
    out[2] = static_cast<char>((n >> 8) & 0xFF);
    out[3] = static_cast<char>(n & 0xFF);
    return 4;
  }
  out[1] = static_cast<char>(127);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<char>((n >> (56 - 8 * i)) & 0xFF);
  return 10;
}

// Acks, the hello and the close reply fit here: a frame built on the stack, no allocation per message.
constexpr std::size_t STACK_FRAME_BYTES = 512;

}  // namespace

bool _send_frame(ByteStream& stream, std::string_view payload, std::uint8_t opcode) {
  char frame[STACK_FRAME_BYTES];
  const std::size_t head_size = frame_head(frame, opcode, payload.size());
  if (head_size + payload.size() <= STACK_FRAME_BYTES) {
    if (!payload.empty()) std::memcpy(frame + head_size, payload.data(), payload.size());
    return stream.write_all(std::string_view(frame, head_size + payload.size()));
  }
  std::string long_frame;
  long_frame.reserve(head_size + payload.size());
  long_frame.append(frame, head_size);
  long_frame.append(payload);
  return stream.write_all(long_frame);
}

namespace {

// Exactly n bytes into dst, asking the stream for no more than are still missing; false when it ends.
bool read_exact(ByteStream& stream, char* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t more = stream.read_some(dst + got, n - got);
    if (more == 0) return false;
    got += more;
  }
  return true;
}

}  // namespace

std::optional<std::string> _recv_exact(ByteStream& stream, std::size_t n) {
  std::string bytes(n, '\0');
  if (!read_exact(stream, bytes.data(), n)) return std::nullopt;
  return bytes;
}

bool close_frame_among(std::string_view unread) {
  std::size_t at = 0;
  while (at < unread.size()) {
    if ((static_cast<std::uint8_t>(unread[at]) & 0x0F) == OPCODE_CLOSE) return true;
    if (unread.size() - at < 2) return false;
    const auto second = static_cast<std::uint8_t>(unread[at + 1]);
    std::uint64_t length = second & 0x7F;
    std::size_t head = 2;
    if (length == 126 || length == 127) {
      const std::size_t size = length == 126 ? 2 : 8;
      if (unread.size() - at < head + size) return false;
      length = 0;
      for (std::size_t i = 0; i < size; ++i) length = (length << 8) | static_cast<std::uint8_t>(unread[at + 2 + i]);
      head += size;
    }
    if ((second & 0x80) != 0) head += 4;
    const std::size_t left = unread.size() - at;
    if (head > left || length > left - head) return false;  // a frame not all here yet: nothing behind it
    at += head + static_cast<std::size_t>(length);
  }
  return false;
}

bool peer_has_left(ByteStream& stream) {
  return stream.peer_closed() || close_frame_among(stream.waiting_bytes(LEAVING_LOOK_AHEAD_BYTES));
}

std::optional<Frame> recv_frame(ByteStream& stream) {
  Frame frame;
  for (;;) {
    unsigned char head[2];
    if (!read_exact(stream, reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    const auto opcode = static_cast<std::uint8_t>(head[0] & 0x0F);
    const bool masked = (head[1] & 0x80) != 0;
    std::uint64_t length = head[1] & 0x7F;

    if (length == 126 || length == 127) {
      unsigned char extended[8];
      const std::size_t size = length == 126 ? 2 : 8;
      if (!read_exact(stream, reinterpret_cast<char*>(extended), size)) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < size; ++i) length = (length << 8) | extended[i];
    }
    // Tested before the key or any payload is read, so an oversized frame costs nothing.
    if (length > MAX_MESSAGE_BYTES) return std::nullopt;

    // The key and the payload in one read: together they are exactly what the frame still owes. The
    // payload is then unmasked into place, over the key.
    const std::size_t key_size = masked ? 4 : 0;
    const auto payload_size = static_cast<std::size_t>(length);
    std::string& payload = frame.payload;
    payload.resize(key_size + payload_size);
    if (!read_exact(stream, payload.data(), payload.size())) return std::nullopt;
    if (masked) {
      const char key[4] = {payload[0], payload[1], payload[2], payload[3]};
      for (std::size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<char>(payload[i + 4] ^ key[i % 4]);
      payload.resize(payload_size);
    }

    if (opcode == OPCODE_PING) {
      if (!_send_frame(stream, payload, OPCODE_PONG)) return std::nullopt;
      continue;
    }
    if (opcode == OPCODE_PONG) continue;
    frame.opcode = opcode;
    return frame;
  }
}

}  // namespace quillmere::server
