/*
 * Runs keystroke plans through _type_windows against a fake desktop and checks which Windows calls
 * came out, in which order and with which key events. A run searches for the target, compares
 * integrity levels, raises the window, polls until it is in front, then sends one SendInput batch
 * per key step with a foreground look before each. The fake desktop holds the windows and
 * processes a test sets up and records the calls as text, so most expectations compare strings or
 * counts. Failures are read from the result's reason and from the log lines. Tables of cases
 * restore the desktop between rows, because the recorded calls and batches pile up otherwise.
 */
#include "typing/windows_sendinput.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dispatch/keystroke_plan.h"
#include "support/fake_windows_desktop.h"
#include "support/plan_steps.h"
#include "support/program_parts.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
using dispatch::KeystrokePlan;
using dispatch::PlanStep;
using testing_support::describe_events;
using testing_support::FakeWindow;
using testing_support::FakeWindowsDesktop;
using testing_support::FakeClock;
using testing_support::RecordingLog;
using Events = std::vector<KeyEvent>;

using namespace testing_support::plan_steps;

// The second member is the release flag: false for a press, true for a release.
KeyEvent down(std::uint16_t key) { return {key, false}; }
KeyEvent up(std::uint16_t key) { return {key, true}; }
// Letters and digits are passed as plain characters, since their Windows virtual key codes equal
// the upper-case ASCII codes; 'a' and 'A' therefore give the same tap and differ only in the shift
// around it.
Events tap(std::uint16_t key) { return {down(key), up(key)}; }
// Joins the parts into one flat list because a whole step is expected in a single SendInput call.
// For example, shift_down, tap('A') and shift_up become four events, not three groups.
Events concat(std::initializer_list<Events> parts) {
  Events all;
  for (const Events& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The handles turn up as numbers inside the expected call strings and log lines
// ("SetForegroundWindow 301", "window 301 never became..."), so changing one here means changing
// those texts too.
constexpr WindowHandle CHART = 301;
constexpr WindowHandle EDITOR = 77;
const std::vector<std::string> TRADINGVIEW_TITLES{"TradingView"};
const std::vector<std::string> TRADINGVIEW_EXES{"TradingView.exe"};

// A desktop with an editor in the foreground and a TradingView chart behind it.
class WindowsSendInput : public ::testing::Test {
 protected:
  // GoogleTest runs this before each test, and the tests with tables call it again for each row to
  // drop recorded calls, batches and altered settings. It leaves the fixture's clock and log
  // alone, so a row that checks sleeps or log lines needs its own FakeClock or RecordingLog.
  void SetUp() override {
    desktop = FakeWindowsDesktop{};
    // Each entry is handle, title, process id and thread id, with visibility as an optional fifth
    // value. The order matters: the search takes the first match in it.
    desktop.windows = {
        {EDITOR, "notes.txt - Notepad", 11, 111},
        {CHART, "AAPL - TradingView", 12, 112},
    };
    // Keyed by process id. Removing an entry makes opening that process fail, which later tests
    // use to imitate a process that refuses access.
    desktop.executables = {{11, "C:\\Windows\\notepad.exe"}, {12, "C:\\Program Files\\TradingView\\TradingView.exe"}};
    desktop.foreground = EDITOR;
  }

  // Runs the code under test with the fixture's own clock and log. Tests that need a separate log
  // or clock call _type_windows directly instead.
  TypeResult type_into(const std::vector<std::string>& titles, const std::vector<std::string>& executables,
                       const KeystrokePlan& plan, const Json& settings = Json::object()) {
    return _type_windows(desktop.api(), clock, log, titles, executables, plan, settings);
  }
  TypeResult type_into_chart(const KeystrokePlan& plan, const Json& settings = Json::object()) {
    return type_into(TRADINGVIEW_TITLES, TRADINGVIEW_EXES, plan, settings);
  }

  FakeWindowsDesktop desktop;
  FakeClock clock;
  RecordingLog log;
};

TEST_F(WindowsSendInput, EachStepIsOneSendInputCallWithTheExactEvents) {
  struct Case {
    const char* name;
    KeystrokePlan plan;
    // One inner list per expected SendInput call, so an empty outer list means that no call may be
    // made.
    std::vector<Events> batches;
  };
  const Events shift_down{down(VK_SHIFT_KEY)};
  const Events shift_up{up(VK_SHIFT_KEY)};
  // In "BRK.B" the shift goes down, covers three taps, comes up for the period and is taken again
  // for the last B: 1 + 6 + 1 + 2 + 1 + 2 + 1 = 14 events in one call. In the whole plan "A" and
  // "MD" are separate type steps, so each presses and releases shift itself and no shift stays
  // held during the sleep between them.
  const Case cases[] = {
      {"AAPL: shift once around the four capitals", {type("AAPL")},
       {concat({shift_down, tap('A'), tap('A'), tap('P'), tap('L'), shift_up})}},
      {"BRK.B: shift released for the period and taken again", {type("BRK.B")},
       {concat({shift_down, tap('B'), tap('R'), tap('K'), shift_up, tap(0xBE), shift_down, tap('B'), shift_up})}},
      {"lower case and digits need no shift", {type("ab1")}, {concat({tap('A'), tap('B'), tap('1')})}},
      {"exchange prefix: the colon is shifted too", {type("NASDAQ:AAPL")},
       {concat({shift_down, tap('N'), tap('A'), tap('S'), tap('D'), tap('A'), tap('Q'), tap(0xBA), tap('A'),
                tap('A'), tap('P'), tap('L'), shift_up})}},
      {"select_all", {select_all}, {{down(VK_CONTROL_KEY), down(VK_A_KEY), up(VK_A_KEY), up(VK_CONTROL_KEY)}}},
      {"enter", {enter}, {tap(VK_RETURN_KEY)}},
      {"escape", {escape}, {tap(VK_ESCAPE_KEY)}},
      {"an empty text and a sleep make no call", {type(""), sleep(0.01)}, {}},
      {"a whole plan in order",
       {escape, sleep(0.08), select_all, type("A"), sleep(0.15), type("MD"), sleep(0.3), enter},
       {tap(VK_ESCAPE_KEY),
        {down(VK_CONTROL_KEY), down(VK_A_KEY), up(VK_A_KEY), up(VK_CONTROL_KEY)},
        concat({shift_down, tap('A'), shift_up}),
        concat({shift_down, tap('M'), tap('D'), shift_up}),
        tap(VK_RETURN_KEY)}},
  };
  for (const Case& row : cases) {
    SetUp();
    TypeResult result = type_into_chart(row.plan);
    EXPECT_TRUE(result.ok) << "case: " << row.name << " reason " << result.reason;
    // This has to be an ASSERT: it leaves the test on a mismatch, before the loop below can index
    // past the end of the shorter list.
    ASSERT_EQ(desktop.batches.size(), row.batches.size()) << "case: " << row.name;
    for (std::size_t i = 0; i < row.batches.size(); ++i) {
      EXPECT_EQ(describe_events(desktop.batches[i]), describe_events(row.batches[i]))
          << "case: " << row.name << ", call " << i;
    }
  }
}

TEST_F(WindowsSendInput, SleepStepsAreThePlansOnlyPausesBetweenCalls) {
  TypeResult result = type_into_chart({type("NASDAQ:AAPL"), sleep(0.35), enter});
  ASSERT_TRUE(result.ok) << result.reason;
  // The foreground was there at the first look, so the one pause is the plan's.
  ASSERT_EQ(clock.sleeps().size(), 1U);
  // The comparison is in nanoseconds, so the plan's 0.35 seconds must convert to exactly
  // 350000000.
  EXPECT_EQ(clock.sleeps()[0], std::chrono::nanoseconds(350ms));
  // The first look ends the poll after the raise; the other two each come directly before a batch.
  // "NASDAQ:AAPL" has 11 characters, all shifted, so it makes 22 tap events plus one shift press
  // and one release, 24 in all; enter makes 2.
  EXPECT_EQ(desktop.calls_after("SetWindowPos"),
            (std::vector<std::string>{"AttachThreadInput 4242 111 detach", "GetForegroundWindow",
                                      "GetForegroundWindow", "SendInput 24", "GetForegroundWindow", "SendInput 2"}));
  EXPECT_TRUE(log.lines().empty());
}

// Pins the full order of a raise. The window in front is probed with WM_NULL before its thread is
// attached, the raise happens while the two input queues are joined, and the detach follows before
// the first poll, so the queues are no longer joined while keys are sent. Here 4242 is our own
// thread and 111 the editor's.
TEST_F(WindowsSendInput, RaisesTheTargetWithInputAttachedToTheForegroundThread) {
  ASSERT_TRUE(type_into_chart({enter}).ok);
  // Guards the two index accesses below, which would read past the end if the run had stopped
  // early.
  ASSERT_GE(desktop.calls.size(), 2U);
  EXPECT_EQ(desktop.calls[0], "GetForegroundWindow");  // remembered before the search
  EXPECT_EQ(desktop.calls[1], "EnumWindows");
  // After the search and the look at the target's integrity level (which ends with our own token).
  EXPECT_EQ(desktop.calls_after("CloseHandle " + std::to_string(FakeWindowsDesktop::OWN_TOKEN)),
            (std::vector<std::string>{"GetForegroundWindow", "SendMessageTimeoutW 77 WM_NULL 200",
                                      "GetCurrentThreadId", "GetWindowThreadProcessId 77",
                                      "AttachThreadInput 4242 111 attach", "ShowWindowAsync 301 9",
                                      "SetForegroundWindow 301", "SetWindowPos 301 top async",
                                      "AttachThreadInput 4242 111 detach", "GetForegroundWindow",
                                      "GetForegroundWindow", "SendInput 2"}));
}

// An application that has stopped responding holds nothing: neither as the target (it is raised by
// requests that do not wait for it) nor in front (its input is not shared, which would make the
// foreground change wait for it for ever).
TEST_F(WindowsSendInput, AHungApplicationHoldsUpNoRaise) {
  struct Row {
    const char* name;
    WindowHandle hung;
    bool input_shared;
  } rows[] = {
      {"the target hangs", CHART, true},
      {"the window in front hangs", EDITOR, false},
  };
  for (const Row& row : rows) {
    SetUp();
    // Sets the flag on every window, so exactly the one named by the row hangs and the others
    // respond.
    for (auto& window : desktop.windows) window.hung = window.handle == row.hung;
    EXPECT_TRUE(type_into_chart({type("AAPL"), enter}).ok) << row.name;
    EXPECT_FALSE(desktop.blocked_for_ever) << row.name;
    // Two calls are one attach and its matching detach. With the editor hung the probe gets no
    // answer, so the raise goes ahead without attaching, and the count is zero.
    EXPECT_EQ(desktop.count_calls("AttachThreadInput"), row.input_shared ? 2 : 0) << row.name;
    // Records which window was in front as each batch arrived: the text and the enter must both
    // have found the chart there.
    EXPECT_EQ(desktop.batch_foregrounds, (std::vector<WindowHandle>{CHART, CHART})) << row.name;
  }
}

TEST_F(WindowsSendInput, SearchLooksAtVisibleTitledWindowsAndTakesTheFirstMatch) {
  // BY_EXE has a title that does not match and stands before two windows whose titles do. Picking
  // it shows that a match by executable counts as much as a match by title, and that order alone
  // decides.
  constexpr WindowHandle HIDDEN = 201, UNTITLED = 202, SECOND = 303, BY_EXE = 204;
  desktop.windows = {
      {HIDDEN, "Hidden - TradingView", 21, 121, false},
      {UNTITLED, "", 22, 122},
      {EDITOR, "notes.txt - Notepad", 11, 111},
      {BY_EXE, "Chart window", 24, 124},
      {CHART, "AAPL - TradingView", 12, 112},
      {SECOND, "MSFT - TradingView", 13, 113},
  };
  desktop.executables = {{11, "C:\\Windows\\notepad.exe"},
                         {21, "C:\\TV\\TradingView.exe"},
                         {22, "C:\\TV\\TradingView.exe"},
                         {24, "C:\\Program Files\\TradingView\\TRADINGVIEW.EXE"},
                         {12, "C:\\TV\\TradingView.exe"},
                         {13, "C:\\TV\\TradingView.exe"}};
  ASSERT_TRUE(type_into_chart({enter}).ok);
  // The executable's base name matches without regard to case; the window before it in the order wins.
  EXPECT_EQ(desktop.count_calls("SetForegroundWindow"), 1);
  // The count above shows that there was a single raise; this one shows that it went to the window
  // found by its executable.
  EXPECT_EQ(desktop.count_calls("SetForegroundWindow 204"), 1);
  // The enumeration runs to its end; the hidden and the untitled windows are never opened.
  EXPECT_EQ(desktop.count_calls("GetWindowTextW"), 5);
  // Six windows minus the hidden one gives the five title reads above: the untitled window has to
  // be asked for its title before it can be dropped.
  EXPECT_EQ(desktop.count_calls("GetWindowTextW 201"), 0);
  // Four for the search; the fifth is the target's again, for its integrity level.
  EXPECT_EQ(desktop.count_calls("OpenProcess"), 5);
  // Process 24 is opened once by the search and once for the integrity check. Process 13 belongs
  // to the last window and is still opened once, although the match was found earlier.
  EXPECT_EQ(desktop.count_calls("OpenProcess 4096 private 24"), 2);
  EXPECT_EQ(desktop.count_calls("OpenProcess 4096 private 22"), 0);
  EXPECT_EQ(desktop.count_calls("OpenProcess 4096 private 13"), 1);
  EXPECT_EQ(desktop.count_calls("QueryFullProcessImageNameW 65547 0 1024"), 1);
  // Every handle that was opened must be closed, including those of windows that were not chosen.
  EXPECT_EQ(desktop.closed_processes, desktop.open_processes);
}

// The console the connector runs in is titled with the program's path, and a folder on it can hold a
// target's word ("C:\Users\Rahul Das\..." for DAS Trader): it is passed over, in front or not.
TEST_F(WindowsSendInput, TheConnectorsOwnConsoleIsNeverTheTarget) {
  constexpr WindowHandle CONSOLE = 250, DAS = 251;
  const std::vector<std::string> das_titles{"DAS"};
  // Marks the window as the connector's own console; the search goes by this handle and not by the
  // title.
  desktop.console_window = CONSOLE;
  desktop.windows = {{CONSOLE, "C:\\Users\\Rahul Das\\Downloads\\quillmere-connector.exe", 25, 125},
                     {EDITOR, "notes.txt - Notepad", 11, 111}};
  desktop.foreground = CONSOLE;
  // The console is in front and the editor does not match, so with the console passed over nothing
  // is left to type into.
  const TypeResult alone = type_into(das_titles, {}, {type("AAPL"), enter});
  EXPECT_FALSE(alone.ok);
  EXPECT_EQ(alone.reason, "window_not_found");
  EXPECT_EQ(desktop.count_calls("SendInput"), 0);

  // The real target is added behind the console in the order, so a search that accepted the
  // console's title would stop there first.
  desktop.windows.push_back({DAS, "DAS Trader Pro", 26, 126});
  ASSERT_TRUE(type_into(das_titles, {}, {type("AAPL"), enter}).ok);
  // The desktop is not reset between the two runs, so the counts cover both; the failed run must
  // have added no raise for this to be 1.
  EXPECT_EQ(desktop.count_calls("SetForegroundWindow"), 1);
  EXPECT_EQ(desktop.count_calls("SetForegroundWindow 251"), 1);
  EXPECT_EQ(desktop.batch_foregrounds, (std::vector<WindowHandle>{DAS, DAS})) << "every key went to DAS";
}

TEST_F(WindowsSendInput, WithoutExecutableAlternativesTheSearchOpensNoProcess) {
  ASSERT_TRUE(type_into(TRADINGVIEW_TITLES, {}, {enter}).ok);
  // The one process opened is the target's, after the search, for its integrity level.
  EXPECT_EQ(desktop.count_calls("OpenProcess"), 1);
  // The chart is the last window in the order, so reading its title is the final call of the
  // search and what follows belongs to the integrity check.
  const std::vector<std::string> after_search = desktop.calls_after("GetWindowTextW 301");
  ASSERT_GE(after_search.size(), 2U);
  EXPECT_EQ(after_search[0], "GetWindowThreadProcessId 301");
  EXPECT_EQ(after_search[1], "OpenProcess 4096 private 12");
  EXPECT_EQ(desktop.count_calls("SetForegroundWindow 301"), 1);
}

TEST_F(WindowsSendInput, EveryOpenedProcessIsClosedAlsoWhenItsNameCannotBeRead) {
  // The two processes fail at different points: the editor's cannot be opened at all, while the
  // chart's opens but its image name cannot be read. Only the second leaves a handle to close,
  // hence two attempts but one open and one close.
  desktop.unreadable_images = {12};
  desktop.executables.erase(11);  // OpenProcess fails for the editor
  TypeResult result = type_into({}, TRADINGVIEW_EXES, {enter});
  EXPECT_EQ(result.reason, "window_not_found");
  EXPECT_EQ(desktop.count_calls("OpenProcess"), 2);
  EXPECT_EQ(desktop.open_processes, 1);
  EXPECT_EQ(desktop.closed_processes, 1);
}

TEST_F(WindowsSendInput, NoMatchLogsBothListsAndTouchesNoWindow) {
  struct Case {
    const char* name;
    std::vector<FakeWindow> windows;
    std::vector<std::string> titles;
    std::vector<std::string> executables;
    std::string line;
  };
  // The last row puts the word after 255 filler characters. The title is read only up to that
  // length, so the word is cut off and the window does not match.
  const Case cases[] = {
      {"das with the default settings", {{EDITOR, "notes.txt - Notepad", 11, 111}}, {"DAS"}, {},
       "no visible window matching ['DAS'] / [] -- not typing"},
      {"an untitled window whose executable matches", {{202, "", 12, 112}}, TRADINGVIEW_TITLES, TRADINGVIEW_EXES,
       "no visible window matching ['TradingView'] / ['TradingView.exe'] -- not typing"},
      {"a title match past the 255th character",
       {{203, std::string(255, 'x') + "TradingView", 11, 111}}, TRADINGVIEW_TITLES, {},
       "no visible window matching ['TradingView'] / [] -- not typing"},
  };
  for (const Case& row : cases) {
    FakeWindowsDesktop fresh;
    fresh.windows = row.windows;
    fresh.executables = {{11, "C:\\Windows\\notepad.exe"}, {12, "C:\\TV\\TradingView.exe"}};
    fresh.foreground = EDITOR;
    RecordingLog lines;
    // Hand-back is switched on to show that a failed search does not touch the remembered window
    // either.
    TypeResult result = _type_windows(fresh.api(), clock, lines, row.titles, row.executables, {enter},
                                      Json{{"return_focus", true}});
    EXPECT_EQ(result.reason, "window_not_found") << "case: " << row.name;
    EXPECT_EQ(lines.lines(), std::vector<std::string>{row.line}) << "case: " << row.name;
    EXPECT_TRUE(fresh.batches.empty()) << "case: " << row.name;
    EXPECT_EQ(fresh.count_calls("SetForegroundWindow") + fresh.count_calls("ShowWindowAsync") +
                  fresh.count_calls("AttachThreadInput"),
              0)
        << "case: " << row.name;
  }
}

TEST_F(WindowsSendInput, ForegroundPollFollowsTheTimeLimitAndPollSettings) {
  struct Case {
    const char* name;
    Json settings;
    bool follows;    // whether the target takes the foreground
    // With 2, the first two looks miss and the third succeeds. That makes two 5 ms sleeps and four
    // looks: three in the poll and one before the keys.
    int delay_looks; // looks before it shows
    const char* reason;
    int looks;       // GetForegroundWindow calls after the raise, with the one before the keys
    std::vector<std::chrono::nanoseconds> sleeps;
  };
  auto repeat = [](int count, std::chrono::nanoseconds each) {
    return std::vector<std::chrono::nanoseconds>(static_cast<std::size_t>(count), each);
  };
  // With a limit of 20 ms and a poll of 7 ms the looks come at 0, 7 and 14 ms. The last sleep is
  // cut to the 6 ms that remain, the clock reaches 20 and the poll gives up without a fourth look.
  // The default of 300 ms at 5 ms gives 60 looks and 60 sleeps in the same way.
  const Case cases[] = {
      {"foreground at the first look", Json::object(), true, 0, "", 2, {}},
      {"foreground at the third look", Json::object(), true, 2, "", 4, repeat(2, 5ms)},
      {"default limit 300 ms, poll 5 ms", Json::object(), false, 0, "focus_timeout", 60, repeat(60, 5ms)},
      {"limit 0 means 300 ms", Json{{"focus_timeout_ms", 0}}, false, 0, "focus_timeout", 60, repeat(60, 5ms)},
      {"negative limit: no look at all", Json{{"focus_timeout_ms", -1}}, true, 0, "focus_timeout", 0, {}},
      {"poll 0 means 5 ms", Json{{"focus_timeout_ms", 20}, {"focus_poll_ms", 0}}, false, 0, "focus_timeout", 4,
       repeat(4, 5ms)},
      {"negative poll means 1 ms", Json{{"focus_timeout_ms", 3}, {"focus_poll_ms", -7}}, false, 0,
       "focus_timeout", 3, repeat(3, 1ms)},
      {"no last look after the final sleep, which ends at the limit",
       Json{{"focus_timeout_ms", 20}, {"focus_poll_ms", 7}}, false, 0, "focus_timeout", 3, {7ms, 7ms, 6ms}},
      {"a poll longer than the limit waits the limit", Json{{"focus_timeout_ms", 300}, {"focus_poll_ms", 600000}},
       false, 0, "focus_timeout", 1, {300ms}},
      {"whole-number reading: text and true", Json{{"focus_timeout_ms", "2"}, {"focus_poll_ms", true}}, false, 0,
       "focus_timeout", 2, repeat(2, 1ms)},
      {"not a number: the defaults", Json{{"focus_timeout_ms", "soon"}, {"focus_poll_ms", nullptr}}, false, 0,
       "focus_timeout", 60, repeat(60, 5ms)},
  };
  for (const Case& row : cases) {
    SetUp();
    desktop.foreground_follows = row.follows;
    desktop.foreground_delay_looks = row.delay_looks;
    // A new clock for each row, since SetUp does not clear the fixture's and the sleeps are
    // compared as a complete list.
    FakeClock fresh_clock;
    RecordingLog lines;
    TypeResult result = _type_windows(desktop.api(), fresh_clock, lines, TRADINGVIEW_TITLES, {}, {type("A")},
                                      row.settings);
    EXPECT_EQ(result.reason, row.reason) << "case: " << row.name;
    // Starting after the raise leaves out the earlier looks, which remember the previous window
    // and prepare the raise.
    const std::vector<std::string> after = desktop.calls_after("SetWindowPos");
    EXPECT_EQ(std::count(after.begin(), after.end(), "GetForegroundWindow"), row.looks) << "case: " << row.name;
    EXPECT_EQ(fresh_clock.sleeps(), row.sleeps) << "case: " << row.name;
    // The reason is a C string, so it is wrapped in std::string to compare the text and not the
    // pointers.
    if (row.reason == std::string("focus_timeout")) {
      EXPECT_TRUE(desktop.batches.empty()) << "case: " << row.name;
      EXPECT_EQ(lines.lines(), std::vector<std::string>{"window 301 never became foreground \u2014 not typing"})
          << "case: " << row.name;
    } else {
      EXPECT_EQ(desktop.batches.size(), 1U) << "case: " << row.name;
    }
  }
}

// A type step is mapped in full before any of it is sent: the P in front of the unmappable
// character is not typed. Steps already sent are not undone, so the A stays in the target, and the
// enter after the failure is not reached.
TEST_F(WindowsSendInput, UnmappableCharacterInTheSecondTypeStepLeavesTheFirstSent) {
  TypeResult result = type_into_chart({type("A"), sleep(0.15), type("P\u00e9L"), enter});
  EXPECT_EQ(result.reason, "unmappable_char");
  ASSERT_EQ(desktop.batches.size(), 1U);
  EXPECT_EQ(describe_events(desktop.batches[0]), describe_events({down(VK_SHIFT_KEY), down('A'), up('A'),
                                                                  up(VK_SHIFT_KEY)}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"unmappable char '\u00e9' in symbol -- aborting keystroke"});
}

// This character takes two UTF-16 units, a surrogate pair, and no single key stands for it. The A
// before it in the same step is held back as well.
TEST_F(WindowsSendInput, CharacterBeyondOneUtf16UnitHasNoKey) {
  TypeResult result = type_into_chart({type("A\U0001F600")});
  EXPECT_EQ(result.reason, "unmappable_char");
  EXPECT_TRUE(desktop.batches.empty());
}

TEST_F(WindowsSendInput, AWindowThatTakesTheForegroundMidPlanGetsNoKey) {
  constexpr WindowHandle CONSOLE = 500;
  struct Case {
    const char* name;
    // How many batches have gone out when the other window takes the foreground; 0 means before
    // the first key.
    std::size_t after_batches;
    bool holds;
    const char* reason;
    std::size_t batches;
  };
  const Case cases[] = {
      {"taken right after the check, handed back", 0, false, "", 3},
      {"taken after the first step, handed back", 1, false, "", 3},
      {"taken right after the check and held", 0, true, "focus_timeout", 0},
      {"taken after the second step and held", 2, true, "focus_timeout", 2},
  };
  for (const Case& row : cases) {
    SetUp();
    desktop.windows.push_back({CONSOLE, "quillmere-connector.exe", 13, 113});
    // When the intruder does not hold on, raising the chart again succeeds and the plan continues.
    // When it does, the poll runs to its limit and the plan ends with the batches already sent.
    desktop.intruder = FakeWindowsDesktop::Intruder{row.after_batches, CONSOLE, row.holds};
    FakeClock fresh_clock;
    RecordingLog lines;
    TypeResult result =
        _type_windows(desktop.api(), fresh_clock, lines, TRADINGVIEW_TITLES, {}, {escape, type("AAPL"), enter},
                      Json::object());
    EXPECT_EQ(result.reason, row.reason) << "case: " << row.name;
    EXPECT_EQ(desktop.batches.size(), row.batches) << "case: " << row.name;
    // Whatever number of batches went out, each must have found the chart in front, so none
    // reached the intruder.
    EXPECT_EQ(desktop.batch_foregrounds, std::vector<WindowHandle>(row.batches, CHART)) << "case: " << row.name;
    if (row.holds) {
      EXPECT_EQ(lines.lines(), std::vector<std::string>{"window 301 never became foreground \u2014 not typing"})
          << "case: " << row.name;
    } else {
      // One raise at the start and one to take the foreground back.
      EXPECT_EQ(desktop.count_calls("SetForegroundWindow 301"), 2) << "case: " << row.name;
    }
  }
}

TEST_F(WindowsSendInput, FewerEventsInsertedThanSentStopsThePlan) {
  // Each number is how many events one SendInput call accepts. Select-all has 4 and all go in;
  // enter has 2 but only 1 goes in, so the plan stops there and escape is not sent.
  desktop.insert_limits = {4, 1};
  TypeResult result = type_into_chart({select_all, enter, escape}, Json{{"return_focus", true}});
  EXPECT_EQ(result.reason, "input_blocked");
  EXPECT_EQ(desktop.batches.size(), 2U);
  EXPECT_EQ(desktop.count_calls("SetForegroundWindow"), 1);  // the raise only: no hand-back after a failure
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(WindowsSendInput, FocusIsHandedBackOnlyAfterSuccessToARememberedWindow) {
  struct Case {
    const char* name;
    Json settings;
    // 0 stands for no foreground window at the start, so there is nothing to hand focus back to
    // even when the setting asks for it.
    WindowHandle previous;
    std::vector<std::string> tail;  // the calls after the last SendInput
  };
  const Case cases[] = {
      {"return_focus true", Json{{"return_focus", true}}, EDITOR, {"SetForegroundWindow 77"}},
      {"return_focus false", Json{{"return_focus", false}}, EDITOR, {}},
      {"absent", Json::object(), EDITOR, {}},
      {"no window had the foreground", Json{{"return_focus", true}}, 0, {}},
  };
  for (const Case& row : cases) {
    SetUp();
    desktop.foreground = row.previous;
    ASSERT_TRUE(type_into_chart({type("A"), enter}, row.settings).ok) << "case: " << row.name;
    // The text step makes 4 events and enter makes 2, so "SendInput 2" can only be the enter, the
    // last step of the plan.
    std::vector<std::string> tail = desktop.calls_after("SendInput 2");
    EXPECT_EQ(tail, row.tail) << "case: " << row.name;
  }
}

TEST_F(WindowsSendInput, WithoutAlternativesKeysGoToTheFocusedWindowUnchecked) {
  TypeResult result = type_into({}, {}, {type("A"), enter}, Json{{"return_focus", true}});
  EXPECT_TRUE(result.ok);
  // No search, no raise, no hand-back: the focused window is only asked whether it can take the keys.
  EXPECT_EQ(desktop.count_calls("EnumWindows") + desktop.count_calls("SetForegroundWindow") +
                desktop.count_calls("ShowWindowAsync") + desktop.count_calls("AttachThreadInput"),
            0);
  EXPECT_EQ(desktop.calls.front(), "GetForegroundWindow");
  // No GetForegroundWindow stands between the batches: without a chosen target there is no window
  // to compare with, so the keys go wherever the focus is.
  EXPECT_EQ(desktop.calls_after("CloseHandle " + std::to_string(FakeWindowsDesktop::OWN_TOKEN)),
            (std::vector<std::string>{"SendInput 4", "SendInput 2"}));
}

// Windows drops SendInput events for a window of a higher integrity level without saying so: the check
// comes before a single key, and names what to do.
TEST_F(WindowsSendInput, TargetRunningAboveTheConnectorGetsNoKey) {
  using Desktop = FakeWindowsDesktop;
  struct Case {
    const char* name;
    std::uint32_t own;
    std::uint32_t target;
    bool token_refused;
    bool chart_process_opens;
    bool generic;  // no alternatives: the focused window is the one asked
    const char* reason;
  };
  // A refused token is treated like a higher level and stops the typing, whereas a process that
  // cannot be opened leaves the level unknown and the typing goes ahead. Equal and lower targets
  // pass, so being elevated is not itself a reason to refuse; only standing above the connector
  // is.
  const Case cases[] = {
      {"target elevated, connector not", Desktop::MEDIUM_INTEGRITY, Desktop::HIGH_INTEGRITY, false, true, false,
       "input_blocked"},
      {"target at the system's level", Desktop::HIGH_INTEGRITY, Desktop::SYSTEM_INTEGRITY, false, true, false,
       "input_blocked"},
      {"target's token refused: elevated", Desktop::MEDIUM_INTEGRITY, Desktop::HIGH_INTEGRITY, true, true, false,
       "input_blocked"},
      {"the same level", Desktop::MEDIUM_INTEGRITY, Desktop::MEDIUM_INTEGRITY, false, true, false, ""},
      {"both elevated", Desktop::HIGH_INTEGRITY, Desktop::HIGH_INTEGRITY, false, true, false, ""},
      {"target lower", Desktop::MEDIUM_INTEGRITY, Desktop::LOW_INTEGRITY, false, true, false, ""},
      {"target's process cannot be opened: not known, typed as before", Desktop::MEDIUM_INTEGRITY,
       Desktop::MEDIUM_INTEGRITY, false, false, false, ""},
      {"no alternatives, the focused window elevated", Desktop::MEDIUM_INTEGRITY, Desktop::HIGH_INTEGRITY, false, true,
       true, "input_blocked"},
      {"no alternatives, the focused window at our level", Desktop::MEDIUM_INTEGRITY, Desktop::MEDIUM_INTEGRITY,
       false, true, true, ""},
  };
  for (const Case& row : cases) {
    SetUp();
    desktop.own_integrity = row.own;
    desktop.integrity_levels[12] = row.target;
    if (row.token_refused) desktop.refused_tokens = {12};
    // The search still finds the chart because these rows match by title alone; only the integrity
    // check needs the process.
    if (!row.chart_process_opens) desktop.executables.erase(12);
    if (row.generic) desktop.foreground = CHART;
    RecordingLog lines;
    // Empty titles together with the empty executables select the focused window. SetUp puts the
    // editor there, so the generic rows move the chart to the front first, and the log line names
    // window 301 either way.
    const std::vector<std::string> titles = row.generic ? std::vector<std::string>{} : TRADINGVIEW_TITLES;
    TypeResult result = _type_windows(desktop.api(), clock, lines, titles, {}, {type("AAPL"), enter},
                                      Json{{"return_focus", true}});
    EXPECT_EQ(result.reason, row.reason) << "case: " << row.name;
    EXPECT_EQ(result.ok, row.reason == std::string()) << "case: " << row.name;
    EXPECT_EQ(desktop.dropped_batches, 0) << "case: " << row.name;
    EXPECT_EQ(desktop.open_processes, desktop.closed_processes) << "case: " << row.name;
    // Process and token handles must balance on every path, including the refused ones that return
    // before the raise.
    EXPECT_EQ(desktop.open_tokens, desktop.closed_tokens) << "case: " << row.name;
    if (result.ok) {
      EXPECT_EQ(desktop.batches.size(), 2U) << "case: " << row.name;
      EXPECT_TRUE(lines.lines().empty()) << "case: " << row.name;
      // The remaining checks describe a refused run and would fail for rows that typed.
      continue;
    }
    // Nothing sent, nothing raised, the foreground left where it was.
    EXPECT_TRUE(desktop.batches.empty()) << "case: " << row.name;
    EXPECT_EQ(desktop.count_calls("SetForegroundWindow") + desktop.count_calls("ShowWindowAsync"), 0)
        << "case: " << row.name;
    EXPECT_EQ(lines.lines(), std::vector<std::string>{
                                 "window 301 belongs to an application that runs as administrator \u2014 start "
                                 "the connector as administrator too; not typing"})
        << "case: " << row.name;
  }
}

TEST_F(WindowsSendInput, BackendTypesTheRequestAndNamesItself) {
  WindowsTypingBackend backend(desktop.api(), clock, log);
  TypingRequest request;
  request.titles = TRADINGVIEW_TITLES;
  request.executables = {};
  request.plan = {type("AAPL"), enter};
  request.focus_delay_s = 5;  // not used: the window is raised and checked instead
  TypeResult result = backend.type(request, Json::object());
  EXPECT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(desktop.batches.size(), 2U);
  // The chart is in front at the first look and the plan has no sleep step, so any recorded sleep
  // would show that the 5 second focus delay had been applied.
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(backend.method_name(Json::object()), "Windows SendInput");
  EXPECT_EQ(backend.status().name, "windows-sendinput");
  EXPECT_TRUE(backend.status().ready);
}

}  // namespace
}  // namespace quillmere::typing
