/*
 * Pins how texts and lists of texts are put in quotes for messages, in the style of Python's repr.
 * Each row gives the raw bytes and the whole result, so the choice of quote, the escapes and the
 * treatment of broken UTF-8 are checked together.
 */
#include "common/quoted.h"

#include <gtest/gtest.h>

namespace quillmere::common {
namespace {

using namespace std::string_view_literals;

TEST(Quoted, Texts) {
  struct Row {
    const char* name;
    std::string_view text;
    std::string_view expected;
  };
  const Row rows[] = {
      {"plain", "AAPL", "'AAPL'"},
      {"empty", "", "''"},
      {"url", "quillmere://link/aapl?channel=red", "'quillmere://link/aapl?channel=red'"},
      {"single quote only: double quotes", "it's", "\"it's\""},
      {"double quote only", "say \"hi\"", "'say \"hi\"'"},
      {"both quotes: single, escaped", "it's \"x\"", "'it\\'s \"x\"'"},
      {"backslash", "back\\slash", "'back\\\\slash'"},
      {"backslash inside double quotes", "it's\\", "\"it's\\\\\""},
      {"line breaks and tab", "a\nb\rc\td", "'a\\nb\\rc\\td'"},
      {"C0, DEL, C1, no-break space, soft hyphen", "\x00\x1b\x7f\xC2\x85\xC2\xA0\xC2\xAD"sv,
       "'\\x00\\x1b\\x7f\\x85\\xa0\\xad'"},
      {"printable beyond ASCII stays", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "'\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80'"},
      {"format, separators, private use, noncharacters",
       "\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF\xEE\x80\x80\xF3\xB0\x80\x80\xEF\xBF\xBE\xF0\x9F\xBF\xBF",
       "'\\u200b\\u2028\\ufeff\\ue000\\U000f0000\\ufffe\\U0001ffff'"},
      {"ideographic space", "a\xE3\x80\x80z", "'a\\u3000z'"},
      {"invalid bytes as escaped surrogates", "a\xFF" "b\xE2\x82", "'a\\udcffb\\udce2\\udc82'"},
      {"encoded surrogate bytes", "\xED\xA0\x80", "'\\udced\\udca0\\udc80'"},
  };
  // The namespace is spelled out because the argument is a standard library type, for which an
  // unqualified call could also find std::quoted.
  for (const Row& row : rows) EXPECT_EQ(common::quoted(row.text), row.expected) << "case: " << row.name;
}

TEST(Quoted, Lists) {
  EXPECT_EQ(common::quoted(std::vector<std::string>{}), "[]");
  EXPECT_EQ(common::quoted(std::vector<std::string>{"<none>"}), "['<none>']");
  EXPECT_EQ(common::quoted(std::vector<std::string>{"Trader Workstation", "IBKR Desktop"}),
            "['Trader Workstation', 'IBKR Desktop']");
  // The quote is chosen for each entry by itself, and an empty entry stays visible as a pair of
  // quotes.
  EXPECT_EQ(common::quoted(std::vector<std::string>{"a", "it's", ""}), "['a', \"it's\", '']");
}

}  // namespace
}  // namespace quillmere::common
