#pragma once
// Character properties taken from the Unicode Character Database when the program is built (the source
// that defines these is generated from UnicodeData.txt by scripts/generate_unicode_tables.py).
#include <cstdint>
#include <span>

namespace quillmere::common {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;  // inclusive
};

// Every stride-th code point from first to last (inclusive) lower-cases to itself plus delta.
struct LowerCaseRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;  // 1 or 2
  std::int32_t delta;
};

// The simple lower-case mapping (one code point to one code point), sorted by first and disjoint;
// code points outside every run have no lower-case form of their own.
std::span<const LowerCaseRun> lower_case_runs();

// The code points in categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs except the blank U+0020, sorted and
// disjoint, adjacent ranges merged.
std::span<const CodePointRange> not_printable_ranges();

// The code points in the letter (L*) and number (N*) categories, sorted and disjoint, adjacent ranges
// merged.
std::span<const CodePointRange> letter_or_digit_ranges();

// Whether a code point lies in one of `ranges` (sorted and disjoint).
bool in_ranges(std::span<const CodePointRange> ranges, std::uint32_t code_point);

}  // namespace quillmere::common
