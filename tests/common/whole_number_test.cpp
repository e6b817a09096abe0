/*
 * Checks two readers of whole numbers against tables: one takes text, the other a JSON value,
 * whose strings are read as numbers too. Values beyond long long are held at its nearest limit,
 * while input that is no whole number gives nullopt, so being out of range does not count as a
 * failure to read.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/whole_number.h"

namespace quillmere::common {
namespace {

constexpr long long MAX = std::numeric_limits<long long>::max();
constexpr long long MIN = std::numeric_limits<long long>::min();

TEST(WholeNumber, Text) {
  struct Row {
    std::string_view text;
    std::optional<long long> expected;
  };
  // One past the largest value, 9223372036854775808, gives MAX just as MAX itself does, so the
  // result does not show that it was cut.
  const Row rows[] = {
      {"250", 250},
      {" +250 ", 250},
      {"-5", -5},
      {"\t42\n", 42},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", MAX},
      {"-9223372036854775808", MIN},
      {"9223372036854775808", MAX},
      {"99999999999999999999999", MAX},
      {"-99999999999999999999999", MIN},
      {"250ms", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"- 5", std::nullopt},
      {"+-5", std::nullopt},
      {"2.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"2_50", std::nullopt},
      {"\xD9\xA2", std::nullopt},  // an Arabic-Indic digit: decimal digits are ASCII here
  };
  for (const Row& row : rows) EXPECT_EQ(parse_whole_number_text(row.text), row.expected) << "case: " << row.text;
}

TEST(WholeNumber, JsonValues) {
  struct Row {
    const char* name;
    Json value;
    std::optional<long long> expected;
  };
  // A fraction is cut toward zero when it is a JSON number, so -2.9 gives -2 and not -3, but the
  // text 2.5 is refused.
  const Row rows[] = {
      {"integer", 5, 5},
      {"negative integer", -5, -5},
      {"largest unsigned saturates", std::numeric_limits<std::uint64_t>::max(), MAX},
      {"2.9 truncates", 2.9, 2},
      {"-0.5 truncates to 0", -0.5, 0},
      {"-2.9 truncates toward zero", -2.9, -2},
      {"huge float saturates", 1e300, MAX},
      {"huge negative float saturates", -1e300, MIN},
      {"true", true, 1},
      {"false", false, 0},
      {"text 250", "250", 250},
      {"text with sign and blanks", " -7 ", -7},
      {"text 250ms", "250ms", std::nullopt},
      {"text 2.5", "2.5", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"list", Json::array({1}), std::nullopt},
      {"object", Json{{"a", 1}}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(read_whole_number(row.value), row.expected) << "case: " << row.name;
}

}  // namespace
}  // namespace quillmere::common
