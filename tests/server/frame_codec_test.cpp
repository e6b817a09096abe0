/*
 * Feeds hand-written WebSocket frames to the reader through an in-memory stream and checks the
 * frame returned, the bytes taken and the bytes written back. recv_frame deals with pings and
 * pongs itself and goes on to the next frame, so tests look at stream.written() for the pongs.
 * _send_frame is checked byte for byte and then read back by recv_frame. The tests at the end
 * cover the look ahead for a close frame among bytes not read yet.
 */
#include "server/frame_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "server/byte_stream.h"

namespace quillmere::server {
namespace {

// Takes ints so that bytes above 0x7f need no cast at each call, and keeps zero bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

// RFC 6455 §5.7
const std::string UNMASKED_HELLO = bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f});
// The second byte 0x85 is the mask bit plus length 5, and the key 37 fa 21 3d follows. Payload
// byte i is XORed with key byte i % 4: 0x7f ^ 0x37 = 0x48 'H', and the fifth byte takes the first
// key byte again, 0x58 ^ 0x37 = 0x6f 'o'.
const std::string MASKED_HELLO = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});

TEST(RecvFrame, ReadsTheRfc6455SingleFrameExamplesMaskedOrNot) {
  for (const auto& input : {UNMASKED_HELLO, MASKED_HELLO}) {
    BufferStream stream(input);
    const auto frame = recv_frame(stream);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, OPCODE_TEXT);
    EXPECT_EQ(frame->payload, "Hello");
    EXPECT_EQ(stream.consumed(), input.size());
    EXPECT_EQ(recv_frame(stream), std::nullopt);  // the stream has ended
  }
}

TEST(RecvFrame, ReturnsFragmentsOneByOneAndDoesNotCareForFinOrRsv) {
  // RFC 6455 §5.7 fragmented "Hello", then a text frame with RSV1 set.
  BufferStream stream(bytes({0x01, 0x03, 0x48, 0x65, 0x6c, 0x80, 0x02, 0x6c, 0x6f, 0xC1, 0x01, 0x21}));
  // 0x01 is text without FIN, 0x80 a continuation with FIN, 0xC1 text with FIN and RSV1. Each call
  // returns one of them as it stands; recv_frame does no joining.
  const auto first = recv_frame(stream);
  const auto second = recv_frame(stream);
  const auto third = recv_frame(stream);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->opcode, OPCODE_TEXT);
  EXPECT_EQ(first->payload, "Hel");
  EXPECT_EQ(second->opcode, OPCODE_CONTINUATION);
  EXPECT_EQ(second->payload, "lo");
  EXPECT_EQ(third->opcode, OPCODE_TEXT);
  EXPECT_EQ(third->payload, "!");
}

TEST(RecvFrame, ReadsAMaskedEmptyFrameWithItsKey) {
  // 0x80 is the mask bit with length 0, and the four key bytes still follow. A reader that left
  // them in the stream would take 1, 2 as the next header.
  BufferStream stream(bytes({0x81, 0x80, 1, 2, 3, 4}) + UNMASKED_HELLO);
  const auto frame = recv_frame(stream);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, OPCODE_TEXT);
  EXPECT_EQ(frame->payload, "");
  EXPECT_EQ(stream.consumed(), 6u);
}

TEST(RecvFrame, AnswersAPingWithItsPayloadAndReturnsTheNextFrame) {
  // RFC 6455 §5.7 ping, then a masked ping of three bytes.
  BufferStream stream(bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}) +
                      bytes({0x89, 0x83, 0x37, 0xfa, 0x21, 0x3d, 0x37 ^ 'a', 0xfa ^ 'b', 0x21 ^ 'c'}) +
                      MASKED_HELLO);
  const auto frame = recv_frame(stream);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "Hello");
  // The pongs go out in the order of the pings, unmasked and without the mask bit: 0x83 came in,
  // 0x03 goes out.
  EXPECT_EQ(stream.written(), bytes({0x8a, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x8a, 0x03, 'a', 'b', 'c'}));
}

TEST(RecvFrame, AnswersALongPingInFullWithTheSixteenBitForm) {
  const std::string payload(200, 'p');
  // 200 is past 125, the end of the 7-bit length, so 0x7e announces two length bytes, high byte
  // first.
  BufferStream stream(bytes({0x89, 0x7e, 0x00, 200}) + payload + UNMASKED_HELLO);
  ASSERT_TRUE(recv_frame(stream));
  EXPECT_EQ(stream.written(), bytes({0x8a, 0x7e, 0x00, 200}) + payload);
}

TEST(RecvFrame, IsDeadWhenThePongCannotBeWritten) {
  BufferStream stream(bytes({0x89, 0x00}) + UNMASKED_HELLO);
  stream.fail_writes(true);
  EXPECT_EQ(recv_frame(stream), std::nullopt);
  // Just the ping's two bytes are gone: after the failed write the reader stops and leaves the
  // text frame unread.
  EXPECT_EQ(stream.consumed(), 2u);
}

TEST(RecvFrame, SkipsAPongWithoutTrace) {
  // RFC 6455 §5.7 masked pong between two text frames.
  BufferStream stream(UNMASKED_HELLO +
                      bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}) +
                      bytes({0x81, 0x01, 'x'}));
  const auto first = recv_frame(stream);
  const auto second = recv_frame(stream);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->payload, "Hello");
  EXPECT_EQ(second->payload, "x");
  EXPECT_EQ(stream.written(), "");
}

TEST(RecvFrame, ReturnsCloseBinaryAndReservedOpcodesUnanswered) {
  // A close frame with the bytes 03 e8 (status 1000), a binary frame of one byte, and the reserved
  // opcodes 3 and 11 without payload. Unlike a ping, a close gets no reply from recv_frame, so the
  // caller has to act on it.
  BufferStream stream(bytes({0x88, 0x02, 0x03, 0xe8, 0x82, 0x01, 0xff, 0x83, 0x00, 0x8b, 0x00}));
  const std::uint8_t expected[] = {OPCODE_CLOSE, OPCODE_BINARY, 3, 11};
  for (const auto opcode : expected) {
    const auto frame = recv_frame(stream);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, opcode);
  }
  EXPECT_EQ(stream.written(), "");
}

TEST(RecvFrame, AcceptsExactlyTheLimitAndReadsNothingPastTheLengthOfALongerFrame) {
  const std::string full(MAX_MESSAGE_BYTES, 'z');
  {
    BufferStream stream(bytes({0x81, 0xfe, 0x10, 0x00, 0, 0, 0, 0}) + full);
    const auto frame = recv_frame(stream);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, full);
  }
  struct Case {
    const char* name;
    std::string header;
  };
  const Case over[] = {
      {"4097 in the 16-bit form", bytes({0x81, 0xfe, 0x10, 0x01})},
      {"5000 in the 64-bit form", bytes({0x81, 0xff, 0, 0, 0, 0, 0, 0, 0x13, 0x88})},
      {"2^63 in the 64-bit form", bytes({0x81, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& row : over) {
    // The key and 4097 payload bytes are there, so in the first case the refusal comes from the
    // length and not from a stream that ends early.
    BufferStream stream(row.header + bytes({1, 2, 3, 4}) + full + "z");
    EXPECT_EQ(recv_frame(stream), std::nullopt) << "case: " << row.name;
    // The limit is checked as soon as the length is known, before the key or any payload is read.
    EXPECT_EQ(stream.consumed(), row.header.size()) << "case: " << row.name;
  }
}

TEST(RecvFrame, AcceptsALengthInALongerFormThanItNeeds) {
  BufferStream stream(bytes({0x81, 0x7f, 0, 0, 0, 0, 0, 0, 0, 2, 'o', 'k'}));
  const auto frame = recv_frame(stream);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "ok");
}

TEST(RecvFrame, IsDeadWhenTheStreamEndsAnywhereInAFrame) {
  // Eight bytes of header, length and key, then 128 payload bytes. Its first 3 bytes hold one of
  // the two length bytes; the first 4 of MASKED_HELLO hold half the key, and the first 9 hold
  // three of five payload bytes.
  const std::string long_frame = bytes({0x81, 0xfe, 0x00, 0x80, 9, 8, 7, 6}) + std::string(0x80, 'q');
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"nothing at all", ""},
      {"after the first header byte", MASKED_HELLO.substr(0, 1)},
      {"inside the extended length", long_frame.substr(0, 3)},
      {"inside the masking key", MASKED_HELLO.substr(0, 4)},
      {"inside the payload", MASKED_HELLO.substr(0, 9)},
      {"inside a long payload", long_frame.substr(0, long_frame.size() - 1)},
      {"after a ping, inside the next header", bytes({0x89, 0x00, 0x81})},
  };
  for (const auto& row : cases) {
    BufferStream stream(row.input);
    EXPECT_EQ(recv_frame(stream), std::nullopt) << "case: " << row.name;
  }
}

TEST(RecvFrame, CollectsAFrameThatArrivesOneByteAtATime) {
  BufferStream stream(MASKED_HELLO + UNMASKED_HELLO);
  // A read may return fewer bytes than asked for, as on a socket, so the reader has to loop until
  // it has the count.
  stream.limit_reads_to(1);
  const auto first = recv_frame(stream);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "Hello");
  EXPECT_EQ(stream.consumed(), MASKED_HELLO.size());  // not one byte of the next frame
}

TEST(RecvExact, TakesExactlyTheCountAndNothingForZero) {
  BufferStream stream("abcdef");
  EXPECT_EQ(_recv_exact(stream, 0), "");
  EXPECT_EQ(stream.consumed(), 0u);
  EXPECT_EQ(_recv_exact(stream, 4), "abcd");
  EXPECT_EQ(stream.consumed(), 4u);
  EXPECT_EQ(_recv_exact(stream, 3), std::nullopt);
}

TEST(SendFrame, WritesEachLengthInItsShortestForm) {
  // The lengths sit on both sides of each change of form: 125 is the last to fit in one byte, 126
  // starts the two-byte form, and 65536 is the first to need eight bytes. Called without an
  // opcode, _send_frame writes 0x81, a whole text frame.
  const struct {
    std::size_t length;
    std::string header;
  } cases[] = {
      {0, bytes({0x81, 0x00})},
      {125, bytes({0x81, 125})},
      {126, bytes({0x81, 0x7e, 0x00, 0x7e})},
      {65535, bytes({0x81, 0x7e, 0xff, 0xff})},
      {65536, bytes({0x81, 0x7f, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
  };
  for (const auto& row : cases) {
    BufferStream stream;
    const std::string payload(row.length, 'x');
    ASSERT_TRUE(_send_frame(stream, payload));
    EXPECT_EQ(stream.written(), row.header + payload) << "case: " << row.length;
  }
}

TEST(SendFrame, WritesTheOpcodeWithFinAndNoMaskAndReportsAWriteError) {
  BufferStream stream;
  EXPECT_TRUE(_send_frame(stream, "", OPCODE_CLOSE));
  EXPECT_TRUE(_send_frame(stream, "ab", OPCODE_PONG));
  EXPECT_EQ(stream.written(), bytes({0x88, 0x00, 0x8a, 0x02, 'a', 'b'}));
  stream.fail_writes(true);
  EXPECT_FALSE(_send_frame(stream, "x"));
}

TEST(SendFrame, WritesWhatItsOwnReaderReadsBack) {
  for (const std::size_t length : {0u, 1u, 125u, 126u, 4096u}) {
    std::string payload;
    // Steps of 7 modulo 256 run through every byte value in the 4096-byte payload, zero and those
    // above 0x7f among them.
    for (std::size_t i = 0; i < length; ++i) payload += static_cast<char>(i * 7);
    BufferStream out;
    ASSERT_TRUE(_send_frame(out, payload, OPCODE_BINARY));
    BufferStream in(out.written());
    const auto frame = recv_frame(in);
    ASSERT_TRUE(frame) << "case: " << length;
    EXPECT_EQ(frame->opcode, OPCODE_BINARY);
    EXPECT_EQ(frame->payload, payload);
  }
}

// What a page has sent and the server has not read yet, while its click waits for its turn: a close
// frame there, also behind other whole frames, means the page has left; the start of a frame whose rest
// has not arrived hides whatever follows it.
TEST(CloseFrameAmong, FindsAClosingHeadOnlyBehindWholeFrames) {
  const std::string masked_close = bytes({0x88, 0x82, 1, 2, 3, 4, 0x02, 0xea});
  const std::string long_text = bytes({0x81, 0xfe, 0x00, 0x80, 1, 2, 3, 4}) + std::string(128, 'x');
  // The scan has to step from frame to frame by length, since an 0x88 inside a payload is no close
  // frame. The opcode is in the first byte, so one byte of a close frame is enough. A length of
  // 2^63 - 1 must not wrap around when the header size is added to it.
  struct Row {
    const char* name;
    std::string unread;
    bool closing;
  } rows[] = {
      {"nothing", "", false},
      {"a close frame", masked_close, true},
      {"an unmasked close frame without payload", bytes({0x88, 0x00}), true},
      {"only the first byte of a close frame", bytes({0x88}), true},
      {"behind a masked and an unmasked text frame", MASKED_HELLO + UNMASKED_HELLO + masked_close, true},
      {"behind a frame of the 16-bit length form", long_text + masked_close, true},
      {"behind a ping", bytes({0x89, 0x80, 1, 2, 3, 4}) + masked_close, true},
      {"a text frame alone", MASKED_HELLO, false},
      {"behind a text frame not all here", MASKED_HELLO.substr(0, 8) + masked_close, false},
      {"behind a frame whose mask is not all here", bytes({0x81, 0x80, 1, 2}), false},
      {"behind a length of the 64-bit form beyond everything",
       bytes({0x82, 0x7f, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) + masked_close, false},
      {"an opcode of 8 inside a payload", bytes({0x81, 0x02, 0x88, 0x00}), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(close_frame_among(row.unread), row.closing) << row.name;
  }
}

TEST(PeerHasLeft, WhenAClosingFrameWaitsUnreadAndNotBefore) {
  BufferStream staying(MASKED_HELLO);
  EXPECT_FALSE(peer_has_left(staying));
  BufferStream leaving(MASKED_HELLO + bytes({0x88, 0x80, 1, 2, 3, 4}));
  EXPECT_TRUE(peer_has_left(leaving));
  EXPECT_EQ(leaving.consumed(), 0u) << "looking consumes nothing";
  ASSERT_TRUE(recv_frame(leaving));
  EXPECT_TRUE(peer_has_left(leaving)) << "the close frame is still unread";
  ASSERT_EQ(recv_frame(leaving)->opcode, OPCODE_CLOSE);
  EXPECT_FALSE(peer_has_left(leaving)) << "read: the page's goodbye is answered by the connection's loop";
}

}  // namespace
}  // namespace quillmere::server
