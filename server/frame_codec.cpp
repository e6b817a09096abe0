#include "server/frame_codec.h"

#include <utility>

namespace quillmere::server {

bool _send_frame(ByteStream& stream, std::string_view payload, std::uint8_t opcode) {
  std::string frame;
  frame.reserve(payload.size() + 10);
  frame += static_cast<char>(0x80 | (opcode & 0x0F));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n < 65536) {
    frame += static_cast<char>(126);
    frame += static_cast<char>((n >> 8) & 0xFF);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  frame.append(payload);
  return stream.write_all(frame);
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
