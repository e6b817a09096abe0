/*
 * Checks lower_case on UTF-8 text, byte for byte. One table holds letters of many scripts that
 * must change, the other holds text that must come back as it went in. Bytes that are not valid
 * UTF-8 must pass through without disturbing the letters next to them.
 */
#include "dispatch/lower_case.h"

#include <gtest/gtest.h>

namespace quillmere::dispatch {
namespace {

TEST(LowerCase, Scripts) {
  struct Row {
    const char* name;
    std::string_view text;
    std::string_view expected;
  };
  const Row rows[] = {
      {"ASCII", "AAPL Chart", "aapl chart"},
      {"Latin-1 and Extended-A", "\xC3\x89\xC3\x9E\xC4\x80\xC5\xB8", "\xC3\xA9\xC3\xBE\xC4\x81\xC3\xBF"},
      {"Latin Extended-B: S with comma below", "\xC8\x98TIRI", "\xC8\x99tiri"},
      {"Latin Extended-B: DZ digraphs, capital and title case", "\xC7\x84\xC7\x85", "\xC7\x86\xC7\x86"},
      {"Latin Extended Additional: A with dot below", "\xE1\xBA\xA0" "B", "\xE1\xBA\xA1" "b"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"Greek with tonos", "\xCE\x86\xCE\xA3\xCE\xA9", "\xCE\xAC\xCF\x83\xCF\x89"},
      {"Greek capital theta symbol", "\xCF\xB4", "\xCE\xB8"},
      {"Cyrillic beyond the basic block", "\xD0\x81\xD2\x90\xD4\xAE", "\xD1\x91\xD2\x91\xD4\xAF"},
      {"Armenian", "\xD4\xB1\xD5\x96", "\xD5\xA1\xD6\x86"},
      {"Georgian Asomtavruli", "\xE1\x82\xA0", "\xE2\xB4\x80"},
      {"Georgian Mtavruli", "\xE1\xB2\x90\xE1\xB2\xBF", "\xE1\x83\x90\xE1\x83\xBF"},
      {"Cherokee capitals to small letters", "\xE1\x8E\xA0\xE1\x8F\xB5", "\xEA\xAD\xB0\xE1\x8F\xBD"},
      {"full-width Latin", "\xEF\xBC\xB4\xEF\xBD\x92\xEF\xBC\xA1", "\xEF\xBD\x94\xEF\xBD\x92\xEF\xBD\x81"},
      {"Deseret beyond U+FFFF", "\xF0\x90\x90\x80\xF0\x90\x90\xA7", "\xF0\x90\x90\xA8\xF0\x90\x91\x8F"},
      {"Adlam", "\xF0\x9E\xA4\x80", "\xF0\x9E\xA4\xA2"},
      {"Kelvin sign to ASCII k (mapping downwards)", "\xE2\x84\xAA", "k"},
      {"Ohm sign to small omega", "\xE2\x84\xA6", "\xCF\x89"},
      {"Roman numeral and circled letter", "\xE2\x85\xA0\xE2\x92\xB6", "\xE2\x85\xB0\xE2\x93\x90"},
      {"capital I with dot above keeps its dot", "\xC4\xB0", "i\xCC\x87"},
      {"bytes that are not UTF-8 stay, letters around them do not", "\xFF" "A\xC3" "B\xED\xA0\x80",
       "\xFF" "a\xC3" "b\xED\xA0\x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(lower_case(row.text), row.expected) << "case: " << row.name;
}

// Guards against shifting whole ranges: the multiplication sign sits among the Latin-1 capitals,
// and adding their usual offset of 32 would turn it into the division sign.
TEST(LowerCase, WithoutLowerCaseFormUnchanged) {
  struct Row {
    const char* name;
    std::string_view text;
  };
  const Row rows[] = {
      {"digits and punctuation", "0-9 +.:/"},
      {"small letters", "\xC3\x9F\xC5\x89\xCF\x82\xE1\xB2\x80"},
      {"Cherokee small letter", "\xEA\xAD\xB0"},
      {"mathematical bold capital A", "\xF0\x9D\x90\x80"},
      {"CJK and kana", "\xE4\xB8\xAD\xE3\x81\x82"},
      {"emoji", "\xF0\x9F\x98\x80"},
      {"unassigned and private use", "\xCD\xB8\xEE\x80\x80"},
      {"multiplication sign amid the Latin-1 capitals", "\xC3\x97"},
  };
  for (const Row& row : rows) EXPECT_EQ(lower_case(row.text), row.text) << "case: " << row.name;
}

}  // namespace
}  // namespace quillmere::dispatch
