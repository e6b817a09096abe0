// in_ranges of unicode_tables.h: the one lookup in the generated tables.
#include <algorithm>

#include "common/unicode_tables.h"

namespace quillmere::common {

bool in_ranges(std::span<const CodePointRange> ranges, std::uint32_t code_point) {
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), code_point,
                       [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
  if (after == ranges.begin()) return false;
  return code_point <= std::prev(after)->last;
}

}  // namespace quillmere::common
