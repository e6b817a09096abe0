/*
 * Pins the exact text of the JSON writer in its one-line and its indented form. One nested
 * document goes through both, then tables cover top-level values, text escapes and numbers.
 * Comparisons are on whole strings, so spacing, key order and digits count as much as the value.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmere::common {
namespace {

// Mixes filled and empty containers at several depths; the keys are not in alphabetical order, so
// a writer that sorted them would fail.
Json nested() {
  return Json::parse(R"({"name": "x", "n": [1, 2.5, {"c": null, "d": [true, false]}],
                         "empty_o": {}, "empty_a": [], "deep": {"k": {"m": []}}})");
}

TEST(JsonWriter, SingleLineForm) {
  EXPECT_EQ(to_json_line(nested()),
            R"({"name": "x", "n": [1, 2.5, {"c": null, "d": [true, false]}], "empty_o": {}, "empty_a": [], )"
            R"("deep": {"k": {"m": []}}})");
}

TEST(JsonWriter, IndentedForm) {
  // Two blanks a level, and an empty container stays closed on its own line at whatever depth, as
  // "m" shows three levels down.
  EXPECT_EQ(to_json_indented(nested()),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"n\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {\n"
            "      \"c\": null,\n"
            "      \"d\": [\n"
            "        true,\n"
            "        false\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"empty_o\": {},\n"
            "  \"empty_a\": [],\n"
            "  \"deep\": {\n"
            "    \"k\": {\n"
            "      \"m\": []\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, TopLevelScalarsAndEmptyContainers) {
  struct Row {
    const char* name;
    Json value;
    std::string_view line;
    std::string_view indented;
  };
  // The two forms differ only for a container that holds something: [[]] breaks into lines for the
  // outer array, while the inner one stays [].
  const Row rows[] = {
      {"empty object", Json::object(), "{}", "{}"},
      {"empty array", Json::array(), "[]", "[]"},
      {"array of empty array", Json::array({Json::array()}), "[[]]", "[\n  []\n]"},
      {"text", "a", "\"a\"", "\"a\""},
      {"null", nullptr, "null", "null"},
      {"integer", 47339, "47339", "47339"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(to_json_line(row.value), row.line) << "case: " << row.name;
    EXPECT_EQ(to_json_indented(row.value), row.indented) << "case: " << row.name;
  }
}

TEST(JsonWriter, EscapesEverythingOutsidePrintableAscii) {
  struct Row {
    const char* name;
    std::string text;
    std::string_view expected;
  };
  // The surrogate pair for U+1F600: less 0x10000 leaves 0xF600, whose upper ten bits 0x3D give
  // d83d and whose lower ten bits 0x200 give de00. The row with NUL passes its length, since the
  // text would otherwise end at the first byte. The literal with the invalid byte is split because
  // the b after \xFF would be read as another hex digit.
  const Row rows[] = {
      {"latin small e acute", "\xC3\xA9", R"("\u00e9")"},
      {"beyond U+FFFF as a surrogate pair", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"controls with short escapes", "\b\f\n\r\t\"\\/", R"("\b\f\n\r\t\"\\/")"},
      {"other controls and DEL", std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"BMP characters, lower-case hex", "\xE2\x80\xA8\xE2\x82\xAC\xC3\xBF\xC4\x80\xEF\xBF\xBF",
       R"("\u2028\u20ac\u00ff\u0100\uffff")"},
      {"em dash", "a \xE2\x80\x94 b", R"("a \u2014 b")"},
      {"invalid byte", "a\xFF" "b", R"("a\ufffdb")"},
      {"truncated sequence: one replacement", "\xE2\x82x", R"("\ufffdx")"},
  };
  for (const Row& row : rows) EXPECT_EQ(to_json_line(row.text), row.expected) << "case: " << row.name;
  // Keys are escaped by the same rules as values.
  EXPECT_EQ(to_json_line(Json{{"\xC3\xA9t\xC3\xA9", "x"}}), R"({"\u00e9t\u00e9": "x"})");
}

TEST(JsonWriter, NumbersAsPythonWritesThem) {
  struct Row {
    const char* name;
    Json value;
    std::string_view expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Whether a value is stored as a float or as an integer decides its form: 8080.0 keeps its point
  // while 47339 above has none, and 1e3 is parsed as a float and so comes out as 1000.0. Fixed
  // notation holds from 0.0001 up to below 1e16; outside that range the exponent has a sign and at
  // least two digits. NaN and the infinities are written as bare words, which standard JSON does
  // not have, so a strict parser refuses them.
  const Row rows[] = {
      {"whole float keeps .0", 8080.0, "8080.0"},
      {"shortest round trip", 150.9, "150.9"},
      {"sum with long repr", 0.1 + 0.2, "0.30000000000000004"},
      {"large: exponent", 1e20, "1e+20"},
      {"16 digits before the point stay fixed", 1e15, "1000000000000000.0"},
      {"17 digits before the point: exponent", 1e16, "1e+16"},
      {"large with digits", 1.5e300, "1.5e+300"},
      {"small fixed", 0.0001, "0.0001"},
      {"small: exponent with two digits", 1e-05, "1e-05"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"negative zero", -0.0, "-0.0"},
      {"negative", -2.5, "-2.5"},
      {"read from 1e3", Json::parse("1e3"), "1000.0"},
      {"not a number", std::nan(""), "NaN"},
      {"infinity", inf, "Infinity"},
      {"minus infinity", -inf, "-Infinity"},
      {"zero", 0, "0"},
      {"negative integer", -5, "-5"},
      {"largest signed", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {"smallest signed", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {"true", true, "true"},
      {"false", false, "false"},
  };
  for (const Row& row : rows) EXPECT_EQ(to_json_line(row.value), row.expected) << "case: " << row.name;
}

}  // namespace
}  // namespace quillmere::common
