/*
 * Runs byte sequences through the decoder, the validity check, the encoder and the replacing copy,
 * so that they agree on what UTF-8 is. The decoder reports -1 for an invalid byte and moves on by
 * one, whereas the replacing copy turns a truncated sequence into a single U+FFFD. The same input
 * can therefore give different counts in the two: E2 82 before an x is two times -1 but one
 * U+FFFD.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere::common {
namespace {

std::vector<std::int32_t> decode_all(std::string_view text) {
  std::vector<std::int32_t> out;
  // The loop has no step of its own: next_code_point moves pos forward, and must do so on invalid
  // bytes too or the loop would not end.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

TEST(Utf8, DecodesEachSequenceLength) {
  EXPECT_EQ(decode_all("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::vector<std::int32_t>{0x41, 0xE9, 0x20AC, 0x1F600}));
}

TEST(Utf8, RefusesInvalidSequencesOneByteAtATime) {
  struct Row {
    const char* name;
    std::string_view bytes;
    std::vector<std::int32_t> expected;
  };
  const Row rows[] = {
      {"stray continuation", "\x80" "A", {-1, 0x41}},
      {"overlong slash", "\xC0\xAF", {-1, -1}},
      {"overlong three-byte", "\xE0\x80\xAF", {-1, -1, -1}},
      {"surrogate", "\xED\xA0\x80", {-1, -1, -1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
      {"truncated at end", "\xE2\x82", {-1, -1}},
      {"truncated before ASCII", "\xE2\x82x", {-1, -1, 0x78}},
      {"byte never used", "\xFF", {-1}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_all(row.bytes), row.expected) << "case: " << row.name;
    // Valid exactly when nothing decodes as invalid: the fast check and the decoder agree.
    const bool valid = std::find(row.expected.begin(), row.expected.end(), -1) == row.expected.end();
    EXPECT_EQ(is_valid_utf8(row.bytes), valid) << "case: " << row.name;
    // With twelve ASCII bytes in front and a blank behind, the verdict must stay the same wherever
    // the sequence lies.
    EXPECT_EQ(is_valid_utf8(std::string("plain ascii ") + std::string(row.bytes) + " end"), valid)
        << "case: " << row.name;
  }
}

TEST(Utf8, AppendsEveryLength) {
  std::string out;
  // Most values sit on the length limits: 0x7FF is the last of two bytes, 0x800 the first of
  // three, 0x10000 the first of four.
  for (std::uint32_t cp : {0x24U, 0x7FFU, 0x800U, 0xFFFFU, 0x10000U, 0x10FFFFU}) append_utf8(out, cp);
  EXPECT_EQ(out, "$\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8, ReplacesEachMaximalInvalidPartWithOneReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A truncated sequence is one replacement; bytes that could never start or continue one are one each.
  EXPECT_EQ(utf8_with_replacement("\xE2\x82x"), fffd + "x");
  EXPECT_EQ(utf8_with_replacement("\xED\xA0\x80"), fffd + fffd + fffd);
  EXPECT_EQ(utf8_with_replacement("\xC0\xAF"), fffd + fffd);
  EXPECT_EQ(utf8_with_replacement("\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd);
  EXPECT_EQ(utf8_with_replacement("a\xF0\x9F\x98"), "a" + fffd);
  EXPECT_EQ(utf8_with_replacement("ok \xC3\xA9 \xF0\x9F\x98\x80"), "ok \xC3\xA9 \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quillmere::common
