#include "common/utf8.h"

namespace quillmere::common {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The sequence length a lead byte announces and the allowed range of the byte after it, so that
// overlong forms, surrogates and values above U+10FFFF are refused at the second byte already.
struct LeadInfo {
  int length = 0;  // 0: not a lead byte
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

LeadInfo lead_info(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// How many bytes from pos form a valid sequence (its full length) or, when they do not, the length of
// the longest start of a valid sequence there (at least 1) as a negative number.
int sequence_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return 1;
  const LeadInfo info = lead_info(lead);
  if (info.length == 0) return -1;
  int valid = 1;
  for (int i = 1; i < info.length; ++i) {
    const std::size_t at = pos + static_cast<std::size_t>(i);
    if (at >= text.size()) return -valid;
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool ok = i == 1 ? (byte >= info.second_low && byte <= info.second_high) : is_continuation(byte);
    if (!ok) return -valid;
    ++valid;
  }
  return info.length;
}

}  // namespace

std::int32_t next_code_point(std::string_view text, std::size_t& pos) {
  const int length = sequence_length(text, pos);
  if (length < 0) {
    ++pos;
    return -1;
  }
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::uint32_t value = 0;
  if (length == 1) {
    value = lead;
  } else {
    value = lead & (0x7FU >> length);
    for (int i = 1; i < length; ++i) {
      value = (value << 6) | (static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]) & 0x3FU);
    }
  }
  pos += static_cast<std::size_t>(length);
  return static_cast<std::int32_t>(value);
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// One U+FFFD for each maximal start of a valid sequence (or single stray byte), the practice the
// Unicode standard recommends and the usual decoders follow.
std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int length = sequence_length(bytes, pos);
    if (length > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(length)));
      pos += static_cast<std::size_t>(length);
    } else {
      out += "\xEF\xBF\xBD";
      pos += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII, the whole of nearly every message, a byte at a time without the table.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const int length = sequence_length(bytes, pos);
    if (length < 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace quillmere::common
