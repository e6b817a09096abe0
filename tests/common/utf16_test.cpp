/*
 * Converts the same text in both directions and compares it with the expected result, then feeds
 * in lone surrogates and a stray byte, each of which becomes one U+FFFD while its neighbours
 * survive.
 */
#include "common/utf16.h"

#include <gtest/gtest.h>

namespace quillmere::common {
namespace {

TEST(Utf16, ConvertsBothWaysAndReplacesWhatIsNotValid) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  const Case round_trips[] = {
      {"ASCII", u"AAPL - TradingView", "AAPL - TradingView"},
      {"two- and three-byte", u"\u00e9\u20ac", "\u00e9\u20ac"},
      {"surrogate pair", u"a\U0001F600b", "a\U0001F600b"},
      {"empty", u"", ""},
  };
  for (const Case& row : round_trips) {
    EXPECT_EQ(utf8_from_utf16(row.utf16), row.utf8) << "case: " << row.name;
    EXPECT_EQ(utf16_from_utf8(row.utf8), row.utf16) << "case: " << row.name;
  }
  EXPECT_EQ(utf8_from_utf16(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFDb");
  EXPECT_EQ(utf8_from_utf16(std::u16string{char16_t(0xDC00)}), "\uFFFD");
  // The literal is split because the hex escape would otherwise take in the b as a further digit.
  EXPECT_EQ(utf16_from_utf8("a\xff" "b"), u"a\uFFFDb");
}

}  // namespace
}  // namespace quillmere::common
