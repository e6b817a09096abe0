/*
 * Encodes bytes as Base64 in one pass: each full group of three bytes becomes four characters, and
 * a remainder of one or two is padded to four.
 */
#include "server/base64.h"

#include <cstdint>

namespace quillmere::server {

std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounded up to whole groups: 20 bytes reserve 22 / 3 * 4 = 28 characters, exactly the final
  // length.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<std::uint8_t>(bytes[i + 2])};
    out += ALPHABET[(group >> 18) & 0x3F];
    out += ALPHABET[(group >> 12) & 0x3F];
    out += ALPHABET[(group >> 6) & 0x3F];
    out += ALPHABET[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and "==" ("M" becomes "TQ=="), two give three and "=".
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (rest == 2) group |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    out += ALPHABET[(group >> 18) & 0x3F];
    out += ALPHABET[(group >> 12) & 0x3F];
    out += rest == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quillmere::server
