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

std::optional<std::string> _recv_exact(ByteStream& stream, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const std::size_t more = stream.read_some(bytes.data() + got, n - got);
    if (more == 0) return std::nullopt;
    got += more;
  }
  return bytes;
}

namespace {

std::uint64_t big_endian(const std::string& bytes) {
  std::uint64_t value = 0;
  for (const char byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
  return value;
}

}  // namespace

std::optional<Frame> recv_frame(ByteStream& stream) {
  for (;;) {
    const auto head = _recv_exact(stream, 2);
    if (!head) return std::nullopt;
    const auto opcode = static_cast<std::uint8_t>(static_cast<std::uint8_t>((*head)[0]) & 0x0F);
    const bool masked = (static_cast<std::uint8_t>((*head)[1]) & 0x80) != 0;
    std::uint64_t length = static_cast<std::uint8_t>((*head)[1]) & 0x7F;

    if (length == 126 || length == 127) {
      const auto extended = _recv_exact(stream, length == 126 ? 2 : 8);
      if (!extended) return std::nullopt;
      length = big_endian(*extended);
    }
    // Tested before the key or any payload is read, so an oversized frame costs nothing.
    if (length > MAX_MESSAGE_BYTES) return std::nullopt;

    // The key and the payload in one read: together they are exactly what the frame still owes.
    const std::size_t key_size = masked ? 4 : 0;
    auto rest = _recv_exact(stream, key_size + static_cast<std::size_t>(length));
    if (!rest) return std::nullopt;
    std::string payload = rest->substr(key_size);
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= (*rest)[i % 4];
    }

    if (opcode == OPCODE_PING) {
      if (!_send_frame(stream, payload, OPCODE_PONG)) return std::nullopt;
      continue;
    }
    if (opcode == OPCODE_PONG) continue;
    return Frame{opcode, std::move(payload)};
  }
}

}  // namespace quillmere::server
