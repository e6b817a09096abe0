// The Windows backend's doctor checks on a scripted desktop: the keyboard layout, and for a target
// whether its window is open and whether the connector's keys can reach it.
#include "typing/windows_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_windows_desktop.h"
#include "support/program_parts.h"
#include "typing/windows_sendinput.h"

namespace quillmere::typing {
namespace {

using testing_support::FakeWindowsDesktop;

// Quoted verbatim in the advice of the "not open" case below, with its non-ASCII letter and its
// mixed separators, so the path must come through unchanged.
constexpr const char* CONFIG = "C:\\Users\\Zo\u00eb/.quillmere-connector.json";
// Title alternatives first, executable alternatives second. The "not open" text prints the two
// lists in this same order, divided by a slash.
const dispatch::TargetMatch TRADINGVIEW{{"TradingView"}, {"TradingView.exe"}};
const std::string LEAD = "links on channel red go to tradingview";

// Process id 12 ties the target's window 301 to its executable, so the tests change the target's
// level, token or process through that number. Window 77 is the focused bystander.
class WindowsSetup : public ::testing::Test {
 protected:
  // Also called by hand before each row of the target test. It restores these three fields only,
  // so a row that depends on any other field of the desktop has to set that field itself.
  void SetUp() override {
    desktop.windows = {{77, "notes.txt - Notepad", 11, 111}, {301, "AAPL - TradingView", 12, 112}};
    desktop.executables = {{11, "C:\\Windows\\notepad.exe"}, {12, "C:\\TV\\TradingView.exe"}};
    desktop.foreground = 77;
  }
  // Through the backend's seam, as the doctor asks for it.
  std::unique_ptr<SetupProbe> probe(const WindowsApi& api) {
    // Held by the fixture so that the backend is still alive while the caller uses the probe it
    // handed out. The next call replaces it, so a probe should not be kept across calls.
    backend = std::make_unique<WindowsTypingBackend>(api, clock, log);
    return backend->setup_probe({CONFIG});
  }

  FakeWindowsDesktop desktop;
  testing_support::FakeClock clock;
  testing_support::RecordingLog log;
  // Declared last and so destroyed first, before the clock and the log it was constructed with.
  std::unique_ptr<WindowsTypingBackend> backend;
};

TEST_F(WindowsSetup, KeyboardLayoutMustHaveAPlainKeyForEveryCharacterOfASymbol) {
  struct Case {
    const char* name;
    std::vector<std::pair<char16_t, std::int16_t>> changed;  // the US layout with these answers instead
    bool ok;
    std::string text;
  };
  // The numbers are answers of VkKeyScanW: the low byte is the key, the high byte the modifiers (1
  // Shift, 2 Ctrl, 4 Alt), and -1 means no key. 0x6BF thus needs 6, Ctrl with Alt, which is AltGr,
  // and 0x2BE needs 2, Ctrl alone. Both count as untypable, but with another text than -1, because
  // a wrong character would arrive instead of an error.
  const Case cases[] = {
      {"US layout", {}, true,
       "the keyboard layout has a key for every character of a symbol (A-Z, 0-9, . - / :)"},
      {"no slash", {{u'/', -1}}, false,
       "the keyboard layout has no key for '/', so symbols with it fail with unmappable_char"},
      {"no Q, slash or colon", {{u'Q', -1}, {u'/', -1}, {u':', -1}}, false,
       "the keyboard layout has no key for 'Q', '/' and ':', so symbols with them fail with unmappable_char"},
      {"slash only with AltGr", {{u'/', 0x6BF}}, false,
       "the keyboard layout types '/' only with AltGr or Ctrl, which the connector does not press, so another "
       "character would arrive"},
      {"both faults", {{u'-', -1}, {u'.', 0x2BE}}, false,
       "the keyboard layout has no key for '-', so symbols with it fail with unmappable_char, and types '.' only "
       "with AltGr or Ctrl, which the connector does not press, so another character would arrive"},
  };
  for (const Case& row : cases) {
    // A new table for each row, so that one row's replaced key lookup does not reach the next.
    WindowsApi api = desktop.api();
    std::vector<char16_t> asked;
    api.vk_key_scan = [&](char16_t character) {
      asked.push_back(character);
      for (const auto& [changed, answer] : row.changed) {
        if (changed == character) return answer;
      }
      return testing_support::us_layout_key_scan(character);
    };
    const std::vector<SetupCheck> checks = probe(api)->system_checks();
    // Stops the test here on a wrong count, since the lines below read the first element.
    ASSERT_EQ(checks.size(), 1U) << "case: " << row.name;
    EXPECT_EQ(checks[0].ok, row.ok) << "case: " << row.name;
    EXPECT_EQ(checks[0].text, row.text) << "case: " << row.name;
    // Advice is present exactly when the check fails.
    EXPECT_EQ(checks[0].fix.empty(), row.ok) << "case: " << row.name;
    // 26 + 10 + 4 characters. The count is the same in the failing rows, so a missing 'Q' does not
    // end the scan and one text can name all the faults.
    EXPECT_EQ(asked.size(), 40U) << "case: " << row.name;  // A-Z, 0-9 and . - / :
  }
}

TEST_F(WindowsSetup, TargetCheckFindsTheWindowAndWhetherItRunsAboveTheConnector) {
  using Desktop = FakeWindowsDesktop;
  struct Case {
    const char* name;
    bool open;
    std::uint32_t level;
    bool token_refused;
    // When false, process 12 loses its executable below, so the window can only be matched by its
    // title.
    bool process_opens;
    bool ok;
    std::string text;
    std::string fix_start;
  };
  const std::string found = LEAD + ": its window 'AAPL - TradingView'";
  // The two ways of failing to read the level differ. A process that cannot be opened leaves the
  // question undecided, and the check passes with a remark. A process that opens but refuses its
  // token is reported as elevated, and the check fails.
  const Case cases[] = {
      {"open, same level", true, Desktop::MEDIUM_INTEGRITY, false, true, true, found + " is open", ""},
      {"open, lower", true, Desktop::LOW_INTEGRITY, false, true, true, found + " is open", ""},
      {"open, its process cannot be opened", true, Desktop::HIGH_INTEGRITY, false, false, true,
       found + " is open (whether it runs as administrator could not be read)", ""},
      {"open, elevated", true, Desktop::HIGH_INTEGRITY, false, true, false,
       found + " belongs to an application that runs as administrator, so Windows drops the keys the connector "
               "sends it",
       "start the connector as administrator too"},
      {"open, token refused", true, Desktop::HIGH_INTEGRITY, true, true, false,
       found + " belongs to an application that runs as administrator, so Windows drops the keys the connector "
               "sends it",
       "start the connector as administrator too"},
      {"not open", false, Desktop::MEDIUM_INTEGRITY, false, true, false,
       LEAD + ": no window matching ['TradingView'] / ['TradingView.exe'] is open",
       "start the trading application, or set \"tradingview\" in \"window_titles\" of " + std::string(CONFIG)},
  };
  for (const Case& row : cases) {
    SetUp();
    // The target is the last window in SetUp's list. Notepad stays, so the search has a window to
    // look at and reject.
    if (!row.open) desktop.windows.pop_back();
    desktop.integrity_levels[12] = row.level;
    if (row.token_refused) desktop.refused_tokens = {12};
    if (!row.process_opens) desktop.executables.erase(12);
    std::optional<SetupCheck> check = probe(desktop.api())->target_check(LEAD, "tradingview", TRADINGVIEW);
    ASSERT_TRUE(check.has_value()) << "case: " << row.name;
    EXPECT_EQ(check->ok, row.ok) << "case: " << row.name;
    EXPECT_EQ(check->text, row.text) << "case: " << row.name;
    // A prefix comparison: rfind from position 0 gives 0 only when the text starts with fix_start.
    // An empty fix_start matches any advice, so the passing rows check nothing here.
    EXPECT_EQ(check->fix.rfind(row.fix_start, 0), 0U) << "case: " << row.name << ": " << check->fix;
    // Looking changes nothing on the desktop.
    EXPECT_EQ(desktop.count_calls("SetForegroundWindow") + desktop.count_calls("ShowWindowAsync") +
                  desktop.count_calls("SendInput"),
              0)
        << "case: " << row.name;
    // Every handle opened must be closed again, also on the paths where the process or its token
    // is refused. The totals may run on from row to row, as only their balance counts.
    EXPECT_EQ(desktop.open_processes, desktop.closed_processes) << "case: " << row.name;
    EXPECT_EQ(desktop.open_tokens, desktop.closed_tokens) << "case: " << row.name;
  }
}

TEST_F(WindowsSetup, TargetWithoutAlternativesTypesIntoTheFocusedWindow) {
  std::optional<SetupCheck> check = probe(desktop.api())->target_check("links on channel red go to generic",
                                                                       "generic", {});
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->ok);
  EXPECT_EQ(check->text, "links on channel red go to generic, which types into whichever window has the focus");
  // With no alternatives there is nothing to look for, so the answer is given without a single
  // recorded call to the desktop.
  EXPECT_TRUE(desktop.calls.empty());
}

}  // namespace
}  // namespace quillmere::typing
