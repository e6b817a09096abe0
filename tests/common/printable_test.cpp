/*
 * Checks which code points count as printable, first through a table of single values and then
 * through the form of the Unicode tables themselves. The first test samples categories and the
 * edges of blocks; the second walks each table in full, since a misplaced entry might be missed by
 * the samples.
 */
#include "common/printable.h"

#include <gtest/gtest.h>

#include "common/unicode_tables.h"

namespace quillmere::common {
namespace {

TEST(IsPrintable, Table) {
  struct Row {
    const char* name;
    // A plain number and not a character, so surrogates and values beyond U+10FFFF can be asked
    // about as well; both must give false.
    std::uint32_t code_point;
    bool expected;
  };
  // The ordinary blank is the one space here that counts as printable; the other separators do
  // not. Rows inside CJK, Hangul and Tangut matter because the Unicode data gives such blocks only
  // by their first and last entry, so a table built from those two lines alone would lose what
  // lies between.
  const Row rows[] = {
      {"blank", 0x20, true},
      {"tilde", 0x7E, true},
      {"NUL", 0x00, false},
      {"DEL", 0x7F, false},
      {"C1 next line", 0x85, false},
      {"no-break space (Zs)", 0xA0, false},
      {"soft hyphen (Cf)", 0xAD, false},
      {"e acute", 0xE9, true},
      {"unassigned in the Greek block", 0x378, false},
      {"Arabic number sign (Cf)", 0x600, false},
      {"Ogham space mark (Zs)", 0x1680, false},
      {"figure space (Zs)", 0x2007, false},
      {"zero-width space (Cf)", 0x200B, false},
      {"line separator (Zl)", 0x2028, false},
      {"paragraph separator (Zp)", 0x2029, false},
      {"ideographic space (Zs)", 0x3000, false},
      {"first CJK ideograph (range in the data)", 0x4E00, true},
      {"Hangul syllable inside its range", 0xAC01, true},
      {"high surrogate (Cs)", 0xD800, false},
      {"low surrogate", 0xDFFF, false},
      {"private use (Co)", 0xE000, false},
      {"last of the private use area", 0xF8FF, false},
      {"noncharacter U+FDD0", 0xFDD0, false},
      {"byte-order mark (Cf)", 0xFEFF, false},
      {"replacement character", 0xFFFD, true},
      {"noncharacter U+FFFE", 0xFFFE, false},
      {"Deseret capital", 0x10400, true},
      {"Tangut ideograph inside its range", 0x17001, true},
      {"grinning face", 0x1F600, true},
      {"shaking face, assigned in Unicode 15.0", 0x1FAE8, true},
      {"noncharacter U+1FFFF", 0x1FFFF, false},
      {"CJK Extension B", 0x20000, true},
      {"unassigned plane 5", 0x50000, false},
      {"language tag (Cf)", 0xE0001, false},
      {"supplementary private use A", 0xF0000, false},
      {"last private use of plane 16", 0x10FFFD, false},
      {"beyond U+10FFFF", 0x110000, false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_printable(row.code_point), row.expected) << "case: " << row.name;
}

// The look-ups binary-search these tables: they must be sorted and disjoint or some entries go unseen.
TEST(UnicodeTables, SortedAndDisjoint) {
  const auto ranges = not_printable_ranges();
  // Without this an empty table would pass the loop unseen, and back() below would have no element
  // to return.
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last) << "range " << i;
    // Adjacent ranges would have been merged, so a gap of at least one code point separates them.
    if (i > 0) EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << "range " << i;
  }
  // The table must reach the last code point there is.
  EXPECT_EQ(ranges.back().last, 0x10FFFFU);

  const auto runs = lower_case_runs();
  ASSERT_FALSE(runs.empty());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_LE(runs[i].first, runs[i].last) << "run " << i;
    EXPECT_TRUE(runs[i].stride == 1 || runs[i].stride == 2) << "run " << i;
    EXPECT_NE(runs[i].delta, 0) << "run " << i;
    // Runs may touch, unlike the ranges above: neighbours can differ in stride or delta and so
    // cannot always be merged. Only an overlap is refused.
    if (i > 0) EXPECT_GT(runs[i].first, runs[i - 1].last) << "run " << i;
  }
}

}  // namespace
}  // namespace quillmere::common
