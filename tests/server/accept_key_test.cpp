/*
 * Checks the steps of the WebSocket handshake answer from the bottom up: SHA-1 and Base64 against
 * published vectors, then the accept key that RFC 6455 builds from them. Digests are compared as
 * hex text. If only the accept key tests fail, look at how the key is put together rather than at
 * the hash or the encoding.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/base64.h"
#include "server/front_door.h"
#include "server/sha1.h"

namespace quillmere::server {
namespace {

std::string hex(const Sha1Digest& digest) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : digest) {
    // High half of the byte first, so 0xa9 becomes 'a' (0xa9 >> 4 is 10) and then '9'.
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0x0F];
  }
  return out;
}

TEST(Sha1, MatchesTheRfc3174VectorsAndThePaddingBoundaries) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  std::string eighty_times;
  for (int i = 0; i < 80; ++i) eighty_times += "01234567";
  struct Case {
    std::string name;
    std::string input;
    std::string digest;
  };
  // Padding adds at least nine bytes, an end mark and an eight-byte length, to blocks of 64. So 55
  // + 9 = 64 still fits, 56 + 9 = 65 spills into a second block, and 119 + 9 = 128 fills two
  // exactly.
  const Case cases[] = {
      {"TEST1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"TEST2", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"TEST3", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"TEST4", eighty_times, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"55 bytes: length fits the first block", std::string(55, 'a'),
       "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {"56 bytes: length needs a second block", std::string(56, 'a'),
       "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {"63 bytes", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {"64 bytes: one whole block", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {"119 bytes", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {"every byte value", all_bytes, "4916d6bdb7f78e6803698cab32d1586ea457dfc8"},
  };
  for (const auto& row : cases) EXPECT_EQ(hex(sha1(row.input)), row.digest) << "case: " << row.name;
}

TEST(Base64, MatchesTheRfc4648Vectors) {
  // The bytes fb ff fe split into the six-bit groups 62, 63, 63, 62, hence +//+.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xfe", 3), "+//+"},  // the last two letters of the alphabet
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [input, encoded] : cases) EXPECT_EQ(base64_encode(input), encoded) << "case: " << input;
}

TEST(AcceptKey, GivesTheValueOfTheRfc6455Example) {
  EXPECT_EQ(_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(AcceptKey, TakesAnyAsciiKeyAsItIsAndRefusesOneWithBytesOutsideAscii) {
  // The key is neither decoded nor checked for length.
  const auto short_key = _accept_key("x");
  ASSERT_TRUE(short_key);
  // SHA-1 gives 20 bytes and Base64 turns those into 7 groups of 4, so the length is 28 however
  // short the key is.
  EXPECT_EQ(short_key->size(), 28u);
  EXPECT_NE(_accept_key("y"), short_key);
  EXPECT_EQ(_accept_key("dGhlIHNhbXBsZSBub25jZQ==\xe9"), std::nullopt);
  EXPECT_EQ(_accept_key("\x80"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::server
