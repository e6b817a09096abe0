// The frame reader on any bytes a client could send after the upgrade.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "common/utf8.h"
#include "dispatch/validation.h"
#include "server/frame_codec.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how many bytes each read hands out, as a slow or fast sender would.
  const std::size_t read_limit = 1 + data[0] % 64;
  server::BufferStream stream(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  stream.limit_reads_to(read_limit);
  std::size_t before = 0;
  for (;;) {
    // The look for a page that has left, as a waiting click makes it: it consumes nothing, and it sees
    // the close frame that the reader is about to return (all the input has arrived).
    const bool left = server::peer_has_left(stream);
    FUZZ_CHECK(stream.consumed() == before);
    const auto frame = server::recv_frame(stream);
    if (!frame) break;
    if (frame->opcode == server::OPCODE_CLOSE && size - 1 - before <= server::LEAVING_LOOK_AHEAD_BYTES) {
      FUZZ_CHECK(left);
    }
    FUZZ_CHECK(frame->payload.size() <= server::MAX_MESSAGE_BYTES);
    FUZZ_CHECK(frame->opcode != server::OPCODE_PING && frame->opcode != server::OPCODE_PONG);
    FUZZ_CHECK(stream.consumed() > before);
    before = stream.consumed();
    // A text frame goes on to the link check as the connection passes it; a NUL anywhere in the payload
    // (inside or behind the JSON value) leaves no dispatch.
    if (frame->opcode == server::OPCODE_TEXT && frame->payload.find('\0') != std::string::npos) {
      FUZZ_CHECK(!dispatch::check_dispatch(common::utf8_with_replacement(frame->payload)).dispatch);
    }
  }
  FUZZ_CHECK(stream.consumed() <= size - 1);
  return 0;
}
