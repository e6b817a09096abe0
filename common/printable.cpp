#include "common/printable.h"

#include <algorithm>

#include "common/unicode_tables.h"

namespace quillmere::common {

bool is_printable(std::uint32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return true;
  if (code_point > 0x10FFFF) return false;  // not a code point at all
  const auto ranges = not_printable_ranges();
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), code_point,
                       [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
  if (after == ranges.begin()) return true;
  return code_point > std::prev(after)->last;
}

}  // namespace quillmere::common
