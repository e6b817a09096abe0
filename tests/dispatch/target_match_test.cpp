/*
 * Checks how a target window is recognised, in two stages. resolve_match turns a target name and
 * the settings into title and executable alternatives; window_matches then decides whether a
 * window's title and executable path fit such lists. title_has_alternative is the whole-word title
 * check, tested directly and once more through window_matches. The tables hold independent rows,
 * and a failure prints the row's name or input.
 */
#include <gtest/gtest.h>

#include "dispatch/keystroke_plan.h"
#include "settings/settings.h"

namespace quillmere::dispatch {
namespace {

using Strings = std::vector<std::string>;

// Pins the lists that come out of DEFAULT_CONFIG, so a changed default title or process name has
// to be changed here too. The lists are vectors, so the order of alternatives counts as well.
TEST(ResolveMatch, DefaultSettings) {
  struct Row {
    const char* target;
    Strings titles;
    Strings executables;
  };
  const Row rows[] = {
      {"das", {"DAS"}, {}},
      {"tws", {"Trader Workstation", "IBKR Desktop"}, {}},
      {"webull", {"Webull"}, {}},
      {"lightspeed", {"Lightspeed"}, {}},
      {"thinkorswim", {"thinkorswim"}, {"thinkorswim.exe"}},
      {"tradingview", {"TradingView"}, {"TradingView.exe"}},
      {"fidelity",
       {"Fidelity Trader+", "Trader+", "Active Trader Pro"},
       {"Fidelity Trader+.exe", "FidelityTraderPlus.exe", "ActiveTraderPro.exe"}},
      {"generic", {}, {}},
      {"off", {}, {}},
  };
  for (const Row& row : rows) {
    const TargetMatch match = resolve_match(row.target, settings::DEFAULT_CONFIG());
    EXPECT_EQ(match.titles, row.titles) << "case: " << row.target;
    EXPECT_EQ(match.executables, row.executables) << "case: " << row.target;
  }
}

// For generic, a title setting that is missing, empty, null, false or 0 empties both lists, even
// though notepad.exe is configured. Other targets do not depend on their title in this way: das
// with an empty title still yields dastrader.exe. A setting of the wrong type contributes no
// alternatives and must not throw.
TEST(ResolveMatch, GenericAndUnusualSettings) {
  struct Row {
    const char* name;
    // Both settings stay raw Json so that a row can hold null, a list or a plain text where an
    // object belongs.
    Json titles;  // the window_titles object
    Json executables;  // the process_names object
    const char* target;
    Strings expected_titles;
    Strings expected_executables;
  };
  // nlohmann reads a braced list of pairs that start with a string as an object, so this is
  // {"generic": "notepad.exe"}. Empty braces would give null, which is why the row without a title
  // spells out Json::object().
  const Json notepad_exe = {{"generic", "notepad.exe"}};
  const Row rows[] = {
      {"generic with a title", {{"generic", "Notepad"}}, notepad_exe, "generic", {"Notepad"}, {"notepad.exe"}},
      {"generic title missing", Json::object(), notepad_exe, "generic", {}, {}},
      {"generic title empty", {{"generic", ""}}, notepad_exe, "generic", {}, {}},
      {"generic title null", {{"generic", nullptr}}, notepad_exe, "generic", {}, {}},
      {"generic title false", {{"generic", false}}, notepad_exe, "generic", {}, {}},
      {"generic title 0", {{"generic", 0}}, notepad_exe, "generic", {}, {}},
      // Set but without alternatives: the process names are still consulted.
      {"generic title only blanks", {{"generic", "  "}}, notepad_exe, "generic", {}, {"notepad.exe"}},
      {"generic title a number", {{"generic", 5}}, notepad_exe, "generic", {}, {"notepad.exe"}},
      {"other target with an empty title", {{"das", ""}}, {{"das", "dastrader.exe"}}, "das", {}, {"dastrader.exe"}},
      {"title a number", {{"tradingview", 5}}, {{"tradingview", "TradingView.exe"}}, "tradingview", {},
       {"TradingView.exe"}},
      {"window_titles null", nullptr, {{"das", "x.exe"}}, "das", {}, {"x.exe"}},
      {"window_titles a list", Json::array({"DAS"}), nullptr, "das", {}, {}},
      {"process_names a text", {{"das", "DAS"}}, "x.exe", "das", {"DAS"}, {}},
  };
  for (const Row& row : rows) {
    Json settings = settings::DEFAULT_CONFIG();
    // Assignment replaces the whole object and does not merge, so no default alternative can slip
    // into a row that expects an empty list.
    settings["window_titles"] = row.titles;
    settings["process_names"] = row.executables;
    const TargetMatch match = resolve_match(row.target, settings);
    EXPECT_EQ(match.titles, row.expected_titles) << "case: " << row.name;
    EXPECT_EQ(match.executables, row.expected_executables) << "case: " << row.name;
  }
  // An array has no window_titles key to look up; the result must be empty lists, not an
  // exception.
  EXPECT_TRUE(resolve_match("das", Json::array()).titles.empty()) << "settings not an object";
}

// One hit in either list is enough. Case is folded beyond ASCII, as the Cyrillic, Latin Extended
// and Deseret rows show, but width is not: full-width letters match full-width ones only. An empty
// executable alternative matches neither a missing path nor the empty base name of a path that
// ends in a backslash.
TEST(WindowMatches, Table) {
  // "ＡＡＰＬ － ＴｒａｄｉｎｇＶｉｅｗ" and "ｔｒａｄｉｎｇｖｉｅｗ"
  const std::string FULL_WIDTH_TITLE =
      "\xEF\xBC\xA1\xEF\xBC\xA1\xEF\xBC\xB0\xEF\xBC\xAC \xEF\xBC\x8D \xEF\xBC\xB4\xEF\xBD\x92\xEF\xBD\x81"
      "\xEF\xBD\x84\xEF\xBD\x89\xEF\xBD\x8E\xEF\xBD\x87\xEF\xBC\xB6\xEF\xBD\x89\xEF\xBD\x85\xEF\xBD\x97";
  // Differs from the end of the title only in its two capitals: U+FF34 there is U+FF54 here, and
  // U+FF36 is U+FF56. The match therefore fails if only ASCII is folded.
  const std::string FULL_WIDTH_ALTERNATIVE =
      "\xEF\xBD\x94\xEF\xBD\x92\xEF\xBD\x81\xEF\xBD\x84\xEF\xBD\x89\xEF\xBD\x8E\xEF\xBD\x87\xEF\xBD\x96"
      "\xEF\xBD\x89\xEF\xBD\x85\xEF\xBD\x97";
  struct Row {
    const char* name;
    std::optional<std::string> title;
    // Slashes and backslashes both separate folders, whatever system the test runs on. Only the
    // part after the last one is compared, and as a whole: "C:\TradingView.exe\run.exe" counts as
    // run.exe.
    std::optional<std::string> exe_path;
    Strings titles;
    Strings executables;
    bool expected;
  };
  const Row rows[] = {
      {"title substring, any case", "AAPL - TradingView", std::nullopt, {"tradingview"}, {}, true},
      {"alternative in capitals", "aapl - tradingview", std::nullopt, {"TRADINGVIEW"}, {}, true},
      {"second alternative", "Trader+ 2.1", std::nullopt, {"Fidelity Trader+", "Trader+"}, {}, true},
      {"title without the alternative", "Notepad", std::nullopt, {"TradingView"}, {}, false},
      {"title missing", std::nullopt, std::nullopt, {"TradingView"}, {}, false},
      {"non-ASCII capitals", "\xD0\xA2\xD0\xA0\xD0\x95\xD0\x99\xD0\x94\xD0\x95\xD0\xA0 \xC3\x89" "CRAN",
       std::nullopt, {"\xD1\x82\xD1\x80\xD0\xB5\xD0\xB9\xD0\xB4\xD0\xB5\xD1\x80 \xC3\xA9" "cran"}, {}, true},
      {"full-width title and alternative", FULL_WIDTH_TITLE, std::nullopt, {FULL_WIDTH_ALTERNATIVE}, {}, true},
      {"full-width letters are not their ASCII twins", FULL_WIDTH_TITLE, std::nullopt, {"tradingview"}, {}, false},
      {"Latin Extended-B and Additional capitals", "\xC8\x98TIRI \xE1\xBA\xA0N", std::nullopt,
       {"\xC8\x99tiri \xE1\xBA\xA1n"}, {}, true},
      {"Deseret executable name", std::nullopt, "/opt/\xF0\x90\x90\x80\xF0\x90\x90\x81.EXE", {},
       {"\xF0\x90\x90\xA8\xF0\x90\x90\xA9.exe"}, true},
      {"Windows path", "", "C:\\Program Files\\Fidelity\\FidelityTraderPlus.exe", {}, {"FidelityTraderPlus.exe"},
       true},
      {"any case, any folder", std::nullopt, "D:\\x\\TRADINGVIEW.EXE", {}, {"TradingView.exe"}, true},
      {"forward slashes", std::nullopt, "/opt/tv/TradingView.exe", {}, {"tradingview.exe"}, true},
      {"bare name", std::nullopt, "tradingview.exe", {}, {"TradingView.exe"}, true},
      {"whole base name only", std::nullopt, "C:\\x\\MyTradingView.exe", {}, {"TradingView.exe"}, false},
      {"folder name does not count", std::nullopt, "C:\\TradingView.exe\\run.exe", {}, {"TradingView.exe"},
       false},
      {"path ending in a backslash", std::nullopt, "C:\\Program Files\\", {}, {"", "Program Files"}, false},
      {"path missing", std::nullopt, std::nullopt, {}, {""}, false},
      {"title no match, executable match", "Chart", "C:\\tv\\TradingView.exe", {"TradingView"},
       {"TradingView.exe"}, true},
      {"no alternatives", "TradingView", "C:\\TradingView.exe", {}, {}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(window_matches(row.title, row.exe_path, row.titles, row.executables), row.expected)
        << "case: " << row.name;
  }
}

// An alternative counts only as a whole word, so that a short one such as "DAS" never picks another
// application's window ("My Dashboard").
TEST(TitleHasAlternative, WholeWords) {
  struct Row {
    const char* title;
    const char* alternative;
    bool expected;
  };
  // A letter or digit right beside an occurrence spoils it, while a blank, punctuation or the end
  // of the title does not. "Trader+" ends in a sign, so only its front is guarded: it is found in
  // "Trader+2.1" but not in "MyTrader+". One spoiled occurrence must not end the search: in
  // "Dashboard DAS" the hit at index 0 fails on the "h", and the one at index 10 counts.
  const Row rows[] = {
      {"DAS Trader Pro", "DAS", true},
      {"Montage - DAS", "DAS", true},
      {"das", "DAS", true},
      {"DAS:AAPL", "DAS", true},
      {"(DAS)", "DAS", true},
      {"My Dashboard - Chromium", "DAS", false},
      {"Pandas", "DAS", false},
      {"ADASTRA", "DAS", false},
      {"DAS2", "DAS", false},
      {"Dashboard DAS", "DAS", true},  // a later occurrence that stands alone counts
      {"AAPL 187.20 \u2014 TradingView", "TradingView", true},
      {"TradingViewer", "TradingView", false},
      {"Fidelity Trader+ 2.1", "Trader+", true},
      {"Fidelity Trader+2.1", "Trader+", true},  // no guard after a "+"
      {"MyTrader+", "Trader+", false},
      {"Fidelity Trader+ 2.1", "Fidelity Trader+", true},
      {"Trader Workstation 10.30", "Trader Workstation", true},
      {"IBKR Desktop", "IBKR Desktop", true},
      {"Webull Desktop", "Webull", true},
      {"Lightspeed Trader", "Lightspeed", true},
      {"thinkorswim [build 1988]", "thinkorswim", true},
      {"Active Trader Pro", "Active Trader Pro", true},
      {"AAPL - TradingView", "tradingview", true},
      // Letters of other scripts are letters too.
      {"\xC3\xA9" "DAS", "DAS", false},
      {"DAS\xD0\x96", "DAS", false},
      {"\xE2\x80\x94" "DAS\xE2\x80\x94", "DAS", true},
      {"DAS", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(title_has_alternative(row.title, row.alternative), row.expected)
        << "case: " << row.title << " / " << row.alternative;
  }
  // window_matches has to follow the same whole-word rule; a plain substring search there would
  // accept this title, since "Dashboard" contains "das".
  EXPECT_FALSE(window_matches(std::string("My Dashboard - Chromium"), std::nullopt, {"DAS"}, {}));
  EXPECT_TRUE(window_matches(std::string("DAS Trader Pro"), std::nullopt, {"DAS"}, {}));
}

}  // namespace
}  // namespace quillmere::dispatch
