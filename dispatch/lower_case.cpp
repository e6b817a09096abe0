#include "dispatch/lower_case.h"

#include <cstdint>

#include "common/utf8.h"

namespace quillmere::dispatch {
namespace {

bool even(std::uint32_t c) { return c % 2 == 0; }

std::uint32_t lower_code_point(std::uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  // Latin Extended-A: capital and small letters alternate.
  if (c >= 0x100 && c <= 0x137) return even(c) ? c + 1 : c;
  if (c >= 0x139 && c <= 0x148) return even(c) ? c : c + 1;
  if (c >= 0x14A && c <= 0x177) return even(c) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return even(c) ? c : c + 1;
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x460 && c <= 0x481) return even(c) ? c + 1 : c;
  if (c >= 0x48A && c <= 0x4BF) return even(c) ? c + 1 : c;
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return even(c) ? c : c + 1;
  if (c >= 0x4D0 && c <= 0x52F) return even(c) ? c + 1 : c;
  return c;
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = common::next_code_point(text, pos);
    if (code_point < 0) {
      out += text[start];
    } else if (code_point == 0x130) {
      out += "i\xCC\x87";  // capital I with dot above: i and a combining dot
    } else {
      common::append_utf8(out, lower_code_point(static_cast<std::uint32_t>(code_point)));
    }
  }
  return out;
}

}  // namespace quillmere::dispatch
