/*
 * Lower-cases UTF-8 text one code point at a time by searching a generated table of runs, copying
 * undecodable bytes through unchanged.
 */
#include "dispatch/lower_case.h"

#include <algorithm>
#include <cstdint>

#include "common/unicode_tables.h"
#include "common/utf8.h"

namespace quillmere::dispatch {
namespace {

std::uint32_t lower_code_point(std::uint32_t c) {
  const auto runs = common::lower_case_runs();
  // The runs must be sorted by `first`: the search finds the first run starting after c, so the
  // one before it is the only run that can hold c.
  const auto after = std::upper_bound(
      runs.begin(), runs.end(), c,
      [](std::uint32_t value, const common::LowerCaseRun& run) { return value < run.first; });
  if (after == runs.begin()) return c;
  const common::LowerCaseRun& run = *std::prev(after);
  // With first 0x100 and stride 2, 0x102 is mapped while 0x101, off the stride, stays as it is.
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  // The sum is signed because a delta may be negative.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(c) + run.delta);
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = common::next_code_point(text, pos);
    // Moves pos on; the branch below copies one byte, so it relies on a failed decode advancing
    // pos by one.
    if (code_point < 0) {
      out += text[start];
    } else if (code_point == 0x130) {
      // The one unconditional lower-case mapping to two code points (SpecialCasing.txt); the simple
      // mapping would drop the dot.
      out += "i\xCC\x87";
    } else {
      common::append_utf8(out, lower_code_point(static_cast<std::uint32_t>(code_point)));
    }
  }
  return out;
}

}  // namespace quillmere::dispatch
