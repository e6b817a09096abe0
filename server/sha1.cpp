/*
 * Computes a SHA-1 digest in one call over a complete message held in memory. The five-word state
 * starts from fixed constants, takes in the full 64-byte blocks straight from the input, then one
 * or two padded blocks built on the stack, and is written out big-endian. Nothing is kept between
 * calls, so concurrent calls do not affect each other.
 */
#include "server/sha1.h"

#include <cstddef>

namespace quillmere::server {
namespace {

// bits must stay within 1 to 31, since a shift by 32 is undefined; the calls here pass 1, 5 and
// 30.
std::uint32_t rotl(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Reads exactly 64 bytes at block and adds its result to state, so blocks must come in message
// order.
void compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 80> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  }
  for (std::size_t i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (std::size_t i = 0; i < 80; ++i) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t temp = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  std::array<std::uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t whole_blocks = bytes.size() / 64;
  for (std::size_t i = 0; i < whole_blocks; ++i) compress(state, data + 64 * i);

  // Padding (RFC 3174 §4): 0x80, zeros, then the message length in bits as 64 bits big-endian.
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = bytes.size() - 64 * whole_blocks;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = data[64 * whole_blocks + i];
  tail[rest] = 0x80;
  // The 0x80 byte and the length need 9 bytes: a rest of 55 just fills 64, while 56 needs a second
  // block.
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
  }
  for (std::size_t offset = 0; offset < tail_size; offset += 64) compress(state, tail.data() + offset);

  Sha1Digest digest{};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

}  // namespace quillmere::server
