/*
 * Checks how text from outside is made fit for a single log line: printable text passes unchanged,
 * anything else is quoted with escapes, and what exceeds a limit is cut with a note of how many
 * bytes are left out. The quoting helpers with the same limit are checked next, and last a very
 * large input.
 */
#include "common/log_safe.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::common {
namespace {

using namespace std::string_view_literals;

TEST(LogSafe, OrdinaryTextsStayAsTheyAreAndAnythingElseIsQuotedAndCut) {
  struct Row {
    const char* name;
    std::string_view text;
    std::size_t max;
    std::string expected;
  };
  // The limit counts bytes of the input, not of the escaped result. With limit 4, the three-byte
  // character in the seven-byte text starts at byte 2 and would end at byte 5, so the cut moves
  // back to 2 and 5 bytes are reported. The note stands outside the quotes.
  const Row rows[] = {
      {"ordinary origin", "http://localhost:5173", 300, "http://localhost:5173"},
      {"quotes and backslashes are not unsafe", "it's \"x\" \\ y", 300, "it's \"x\" \\ y"},
      {"printable beyond ASCII", "Tr\xC3\xA4" "der \xE4\xB8\xAD", 300, "Tr\xC3\xA4" "der \xE4\xB8\xAD"},
      {"empty", "", 300, ""},
      {"a forged line", "http://localhost:1\n2024-01-01 00:00:00 forged", 300,
       "'http://localhost:1\\n2024-01-01 00:00:00 forged'"},
      {"carriage return, escape sequence, NUL", "a\rb\x1b[2Jc\x00"sv, 300, "'a\\rb\\x1b[2Jc\\x00'"},
      {"Unicode line separator", "a\xE2\x80\xA8" "b", 300, "'a\\u2028b'"},
      {"bytes that are not UTF-8", "bad \xff\xfe", 300, "'bad \\udcff\\udcfe'"},
      {"cut at the limit", "abcdefghij", 4, "abcd [6 more bytes not shown]"},
      {"exactly the limit", "abcd", 4, "abcd"},
      {"never inside a character", "ab\xE4\xB8\xAD" "cd", 4, "ab [5 more bytes not shown]"},
      {"cut and quoted", "a\nbcdef", 3, "'a\\nb' [4 more bytes not shown]"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(log_safe(row.text, row.max), row.expected) << "case: " << row.name;
    EXPECT_TRUE(printable_utf8(log_safe(row.text, row.max))) << "case: " << row.name;
  }
}

TEST(LogSafe, QuotedFormsAreCutToo) {
  EXPECT_EQ(quoted_capped("<none>"), "'<none>'");
  EXPECT_EQ(quoted_capped(std::string(5000, 'x'), 10), "'xxxxxxxxxx' [4990 more bytes not shown]");
  EXPECT_EQ(quoted_capped(std::vector<std::string>{"DAS", "Trader+"}), "['DAS', 'Trader+']");
  // For a list the limit applies to the finished text: ['abc', 'def'] has 14 bytes, 8 are kept and
  // 6 reported, so the cut may fall between entries.
  EXPECT_EQ(quoted_capped(std::vector<std::string>{"abc", "def"}, 8), "['abc',  [6 more bytes not shown]");
}

TEST(LogSafe, TenMegabytesBecomeOneShortLine) {
  std::string flood(10 * 1024 * 1024, 'E');
  flood[1000] = '\n';
  const std::string safe = log_safe(flood, LOG_DETAIL_MAX);
  // The margin of 100 has to hold the quotes, any escape and the note about the cut.
  EXPECT_LT(safe.size(), LOG_DETAIL_MAX + 100);
  EXPECT_EQ(safe.find('\n'), std::string::npos);
  EXPECT_NE(safe.find(" [" + std::to_string(flood.size() - LOG_DETAIL_MAX) + " more bytes not shown]"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmere::common
