/*
 * Runs normalize_symbol over a table of raw inputs and compares each result with the canonical
 * symbol, or with nullopt for a refusal. White space around the input is trimmed and ASCII letters
 * are upper-cased, so "  brk.b  " comes out as BRK.B. What passes starts with a letter and goes on
 * with letters, digits, dots, hyphens or slashes, twelve characters at the most. Rows share no
 * state, so their order is free.
 */
#include <gtest/gtest.h>

#include "dispatch/validation.h"

namespace quillmere::dispatch {
namespace {

TEST(SymbolRule, Table) {
  struct Row {
    const char* name;
    // An optional view tells a missing input from an empty one, and a view built with an explicit
    // length carries the NUL row past its zero byte.
    std::optional<std::string_view> input;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"lower case is upper-cased", "aapl", "AAPL"},
      {"blanks around are trimmed", "  brk.b  ", "BRK.B"},
      {"hyphen", "BRK-B", "BRK-B"},
      {"slash", "BRK/B", "BRK/B"},
      {"trailing line feed trimmed", "AAPL\n", "AAPL"},
      {"tab, form feed and information separator trimmed", "\t\f\x1f" "aapl\r\v", "AAPL"},
      {"no-break and ideographic spaces trimmed", "\xC2\xA0" "aapl\xE3\x80\x80", "AAPL"},
      {"single letter", "f", "F"},
      {"digits after the first letter", "a1.b-2/c", "A1.B-2/C"},
      {"first character a digit", "1ABC", std::nullopt},
      {"twelve characters", "ABCDEFGHIJKL", "ABCDEFGHIJKL"},
      {"thirteen characters", "ABCDEFGHIJKLM", std::nullopt},
      {"inner space", "AA PL", std::nullopt},
      {"underscore", "BRK_B", std::nullopt},
      {"empty", "", std::nullopt},
      {"only white space", " \n ", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"letter outside ASCII", "\xC3\x89" "TF", std::nullopt},
      // Upper-casing is ASCII-only, so letters whose capitals are ASCII (sharp s, long s, ligatures)
      // are refused instead of becoming SS, S or FI.
      {"sharp s", "\xC3\x9F", std::nullopt},
      {"long s", "\xC5\xBFPY", std::nullopt},
      {"fi ligature", "\xEF\xAC\x81T", std::nullopt},
      {"fullwidth letters", "\xEF\xBC\xA1\xEF\xBC\xA1", std::nullopt},
      {"invalid UTF-8", "AA\xFF", std::nullopt},
      {"NUL inside", std::string_view("AA\0PL", 5), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(normalize_symbol(row.input), row.expected) << "case: " << row.name;
}

}  // namespace
}  // namespace quillmere::dispatch
