#pragma once
// Websocket framing (RFC 6455 §5) on an upgraded connection: whole unmasked frames out; one frame at
// a time in, masked or not, pings answered here, pongs dropped, nothing longer than MAX_MESSAGE_BYTES.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/link_names.h"
#include "server/byte_stream.h"

namespace quillmere::server {

using common::MAX_MESSAGE_BYTES;

inline constexpr std::uint8_t OPCODE_CONTINUATION = 0;
inline constexpr std::uint8_t OPCODE_TEXT = 1;
inline constexpr std::uint8_t OPCODE_BINARY = 2;
inline constexpr std::uint8_t OPCODE_CLOSE = 8;
inline constexpr std::uint8_t OPCODE_PING = 9;
inline constexpr std::uint8_t OPCODE_PONG = 10;

struct Frame {
  std::uint8_t opcode = OPCODE_TEXT;
  std::string payload;  // unmasked
};

// One complete frame, FIN set, never masked; false when the stream reported a write error.
bool _send_frame(ByteStream& stream, std::string_view payload, std::uint8_t opcode = OPCODE_TEXT);

// Exactly n bytes, or nothing when the stream ends first. Reads no more than n bytes.
std::optional<std::string> _recv_exact(ByteStream& stream, std::size_t n);

// The next frame that is neither ping nor pong, or nothing when the connection is dead: the stream
// ended (also mid-frame), a frame announced more than MAX_MESSAGE_BYTES, or a pong could not be sent.
std::optional<Frame> recv_frame(ByteStream& stream);

// How far ahead peer_has_left looks for a close frame among the bytes not read yet.
inline constexpr std::size_t LEAVING_LOOK_AHEAD_BYTES = 64 * 1024;

// True when the bytes, the start of what the peer has sent and was not read yet, hold the head of a
// close frame behind whole frames.
bool close_frame_among(std::string_view unread);

// True, without waiting and without consuming a byte, when the peer has gone: its connection has ended,
// or it has sent a close frame that is not read yet. A browser sends that when its page closes the
// socket, and keeps the connection open until the answer, which comes only once the frame is read.
bool peer_has_left(ByteStream& stream);

}  // namespace quillmere::server
