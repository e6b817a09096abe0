// The macOS script backend: the two AppleScript texts byte for byte, the reason mapping and advice, and the
// osascript runs on a recording runner.
#include "typing/macos_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_process_runner.h"
#include "support/plan_steps.h"
#include "support/program_parts.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
using dispatch::KeystrokePlan;
using dispatch::PlanStep;
using testing_support::FakeClock;
using testing_support::RecordingLog;
using testing_support::FakeProcessRunner;
using Argv = std::vector<std::string>;
using Lines = std::vector<std::string>;

using namespace testing_support::plan_steps;

// Shared by most backend tests: a key, a pause, then another key, so the guarded form needs a
// fresh check of the front after the pause.
const KeystrokePlan TRADINGVIEW_PLAN = {type("NASDAQ:AAPL"), sleep(0.35), enter};
const std::string TRADINGVIEW_KEYS =
    "tell application \"System Events\"\n"
    "  keystroke \"NASDAQ:AAPL\"\n"
    "  delay 0.350\n"
    "  key code 36\n"
    "end tell";

// The handlers that hold an alternative to whole words, ahead of every matching script.
const std::string WHOLE_WORD_HANDLERS =
    "on word_char(c)\n"
    "  ignoring diacriticals\n"
    "    if c is in \"abcdefghijklmnopqrstuvwxyz0123456789\" then return true\n"
    "  end ignoring\n"
    "  set n to id of c\n"
    "  if class of n is list then set n to item 1 of n\n"
    "  return n > 127 and n is not in {160, 171, 183, 187, 8194, 8195, 8201, 8211, 8212, 8216, 8217, 8220, 8221, "
    "8226, 8230, 12288}\n"
    "end word_char\n"
    "on whole_word(t, w)\n"
    "  if t is missing value then return false\n"
    "  set t to t as text\n"
    "  set tl to length of t\n"
    "  set wl to length of w\n"
    "  if wl is 0 then return false\n"
    "  set guard_front to word_char(character 1 of w)\n"
    "  set guard_back to word_char(character wl of w)\n"
    "  repeat with i from 1 to (tl - wl + 1)\n"
    "    if (text i thru (i + wl - 1) of t) is w then\n"
    "      set alone to true\n"
    "      if guard_front and i > 1 then\n"
    "        if word_char(character (i - 1) of t) then set alone to false\n"
    "      end if\n"
    "      if guard_back and (i + wl - 1) < tl then\n"
    "        if word_char(character (i + wl) of t) then set alone to false\n"
    "      end if\n"
    "      if alone then return true\n"
    "    end if\n"
    "  end repeat\n"
    "  return false\n"
    "end whole_word\n";

// Builds the search that activation and the doctor's look share; `last_lines` decides what is done
// with the match. The outer loop goes over the names, so an earlier name wins whatever the order
// of the processes. "contains" only narrows the candidates, and whole_word decides: for "map" in
// "maps" the letters match at 1, but the "s" after them is a word character, so it is refused,
// while "my map" matches at 4 with a space before it. The second "exit repeat" is needed because
// the first leaves only the inner loop.
std::string matching_script(const std::string& names, const std::string& last_lines) {
  return WHOLE_WORD_HANDLERS +
         "tell application \"System Events\"\n"
         "  set matched to missing value\n"
         "  repeat with n in " + names + "\n"
         "    repeat with p in (every process whose name contains (n as text) or displayed name contains (n as text))\n"
         "      if my whole_word(name of p, n as text) or my whole_word(displayed name of p, n as text) then\n"
         "        set matched to contents of p\n"
         "        exit repeat\n"
         "      end if\n"
         "    end repeat\n"
         "    if matched is not missing value then exit repeat\n"
         "  end repeat\n" + last_lines + "\nend tell";
}

std::string activation_script(const std::string& names) {
  // The error number -1728 is none of the permission markers, so a missing app keeps the caller's
  // fallback reason. The returned unix id is what the backend reads from the output to build the
  // guarded keystroke script, so it has to be the last value of the script.
  return matching_script(names,
                         "  if matched is missing value then error \"no running app matches\" number -1728\n"
                         "  set frontmost of matched to true\n"
                         "  return unix id of matched");
}

// The keystroke script that types only into process 4242: the wait for it in front, then the steps.
std::string guarded_keys(const std::string& steps) {
  // The handler turns errors such as a process that has gone into "not in front", but passes -1743
  // on, since otherwise a denied Automation permission would look like a lost focus. The loop
  // allows 20 delays of 0.050 s, about one second besides the time of the checks themselves; the
  // 21st failed try raises 9001. `my` is needed inside the tell block, where a plain call would be
  // sent to System Events instead of to the script's own handler.
  return "on target_in_front()\n"
         "  try\n"
         "    tell application \"System Events\"\n"
         "      return frontmost of (first process whose unix id is 4242)\n"
         "    end tell\n"
         "  on error error_text number error_number\n"
         "    if error_number is -1743 then error error_text number error_number\n"
         "    return false\n"
         "  end try\n"
         "end target_in_front\n"
         "tell application \"System Events\"\n"
         "  set tries to 0\n"
         "  repeat until my target_in_front()\n"
         "    set tries to tries + 1\n"
         "    if tries > 20 then error \"the target application is not in front\" number 9001\n"
         "    delay 0.050\n"
         "  end repeat\n" +
         steps + "end tell";
}
// Unlike the opening wait, this check does not retry: once typing has begun, a target that is no
// longer in front ends the script before the next key. It raises the same 9001, so both cases
// reach the backend as one kind of failure.
const std::string CHECK_FRONT =
    "  if not my target_in_front() then error \"the target application is not in front\" number 9001\n";
// The first key has no check of its own because the wait has only just seen the target in front.
// Enter comes after a pause of 0.35 s in which the front may change, so it is checked.
const std::string TRADINGVIEW_GUARDED_KEYS =
    guarded_keys("  keystroke \"NASDAQ:AAPL\"\n  delay 0.350\n" + CHECK_FRONT + "  key code 36\n");

TEST(MacOsScript, AppleScriptStringForm) {
  struct Case {
    const char* name;
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "TradingView", "\"TradingView\""},
      {"empty", "", "\"\""},
      {"double quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslash", "a\\b", "\"a\\\\b\""},
      {"backslash before a quote", "\\\"", "\"\\\\\\\"\""},
      {"nothing else escaped", "tab\tline\nsingle'é", "\"tab\tline\nsingle'é\""},
  };
  for (const Case& row : cases) EXPECT_EQ(_as_quote(row.text), row.quoted) << "case: " << row.name;
}

TEST(MacOsScript, ActivationScriptByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::string> alternatives;
    std::string names;
  };
  // The order of the list must survive, since the search tries the names from left to right. Each
  // name is quoted on its own, so a quote or backslash inside one cannot end the AppleScript
  // string early. An empty list still gives a complete script, whose loop never runs and which
  // ends in the -1728 error.
  const Case cases[] = {
      {"one name", {"TradingView"}, "{\"TradingView\"}"},
      {"names in order", {"Webull Desktop", "Webull"}, "{\"Webull Desktop\", \"Webull\"}"},
      {"quote and backslash", {"My \"App\"", "C:\\Apps"}, "{\"My \\\"App\\\"\", \"C:\\\\Apps\"}"},
      {"empty list", {}, "{}"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(macos_activate_script(row.alternatives), activation_script(row.names)) << "case: " << row.name;
  }
}

TEST(MacOsScript, TheDoctorsLookIsTheSameSearchWithoutActivation) {
  // Finding nothing is an ordinary answer here, an empty string, where activation raises an error.
  // A match gives back the process's name, and nothing sets frontmost, so looking does not move
  // the user's focus.
  EXPECT_EQ(macos_find_script({"DAS", "Montage"}),
            matching_script("{\"DAS\", \"Montage\"}",
                            "  if matched is missing value then return \"\"\n"
                            "  return name of matched"));
}

TEST(MacOsScript, KeystrokeScriptByteForByte) {
  struct Case {
    const char* name;
    KeystrokePlan plan;
    std::string script;
  };
  // Steps map one to one onto lines, in plan order. A pause of zero still writes its delay line,
  // and pauses are rounded to milliseconds, so 0.12345 gives 0.123 and 2.9996 carries over to
  // 3.000. Typed text goes through the same quoting as the names. A plan without steps leaves an
  // empty but complete tell block.
  const Case cases[] = {
      {"the TradingView plan", TRADINGVIEW_PLAN, TRADINGVIEW_KEYS},
      {"every step",
       {escape, sleep(0.08), select_all, type("say \"A\\B\""), sleep(1), sleep(0), enter},
       "tell application \"System Events\"\n"
       "  key code 53\n"
       "  delay 0.080\n"
       "  keystroke \"a\" using command down\n"
       "  keystroke \"say \\\"A\\\\B\\\"\"\n"
       "  delay 1.000\n"
       "  delay 0.000\n"
       "  key code 36\n"
       "end tell"},
      {"three decimals, rounded", {sleep(0.12345), sleep(2.9996)},
       "tell application \"System Events\"\n"
       "  delay 0.123\n"
       "  delay 3.000\n"
       "end tell"},
      {"no steps", {}, "tell application \"System Events\"\nend tell"},
  };
  for (const Case& row : cases) EXPECT_EQ(macos_keys_script(row.plan), row.script) << "case: " << row.name;
}

TEST(MacOsScript, GuardedKeystrokeScriptChecksTheFrontBeforeEveryKeyButWaitsOnlyForTheFirst) {
  struct Case {
    const char* name;
    KeystrokePlan plan;
    std::string script;
  };
  // A check belongs to a key, not to a pause: delays get none, while two keys in a row, such as
  // "-J" and Enter, each get one. Only a key that directly follows the opening wait goes without.
  // With a pause first, the wait's result is already 0.1 s old when "A" is due, so even that first
  // key is checked. An empty plan leaves just the wait.
  const Case cases[] = {
      {"the TradingView plan", TRADINGVIEW_PLAN, TRADINGVIEW_GUARDED_KEYS},
      {"every step",
       {escape, sleep(0.08), select_all, type("A"), sleep(0.15), type("-J"), enter},
       guarded_keys("  key code 53\n  delay 0.080\n" + CHECK_FRONT + "  keystroke \"a\" using command down\n" +
                    CHECK_FRONT + "  keystroke \"A\"\n  delay 0.150\n" + CHECK_FRONT + "  keystroke \"-J\"\n" +
                    CHECK_FRONT + "  key code 36\n")},
      {"a pause first", {sleep(0.1), type("A")}, guarded_keys("  delay 0.100\n" + CHECK_FRONT + "  keystroke \"A\"\n")},
      {"no steps", {}, guarded_keys("")},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(macos_guarded_keys_script(row.plan, 4242), row.script) << "case: " << row.name;
  }
}

TEST(MacOsScript, ReasonMapping) {
  struct Case {
    const char* name;
    std::string error;
    std::string fallback;
    std::string reason;
  };
  // The match ignores case and looks for substrings, so "1002" is found inside 510029. Automation
  // markers are tried before accessibility ones, which decides the row that holds both. Text
  // without a marker, and empty text, give back the fallback unchanged, so the caller's choice of
  // fallback tells a failed activation from failed typing.
  const Case cases[] = {
      {"activation's own error", "execution error: no running app matches (-1728)", "window_not_found",
       "window_not_found"},
      {"-1743", "execution error: Not authorized to send Apple events to System Events. (-1743)", "typing_failed",
       "automation_denied"},
      {"automation words alone", "NOT AUTHORIZED TO SEND APPLE EVENTS", "typing_failed", "automation_denied"},
      {"both kinds: automation first", "-1743 assistive access", "typing_failed", "automation_denied"},
      {"capitals", "osascript is NOT ALLOWED to send keystrokes", "typing_failed", "accessibility_denied"},
      {"1002", "error 1002", "window_not_found", "accessibility_denied"},
      {"1002 inside a longer number", "code 510029", "typing_failed", "accessibility_denied"},
      {"-1719", "System Events got an error (-1719)", "typing_failed", "accessibility_denied"},
      {"-25211", "error -25211", "typing_failed", "accessibility_denied"},
      {"assistive", "osascript is not allowed assistive access.", "typing_failed", "accessibility_denied"},
      {"nothing known", "syntax error", "typing_failed", "typing_failed"},
      {"empty", "", "window_not_found", "window_not_found"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(_macos_reason(row.error, row.fallback), row.reason) << "case: " << row.name;
  }
}

TEST(MacOsScript, PermissionAdvice) {
  // The second argument picks whom the steps name: with true the installed app and its path under
  // /Applications, with false the program the connector was started from. The reason changes only
  // the words in the first parentheses; the three steps stay the same for both permissions.
  EXPECT_EQ(macos_permission_help("accessibility_denied", true),
            "macOS blocked the keystroke (Accessibility is off). "
            "1) System Settings > Privacy & Security > Accessibility: turn on Quillmere Connector "
            "(or click + and pick /Applications/Quillmere Connector.app). "
            "2) System Settings > Privacy & Security > Automation > Quillmere Connector: turn on System Events. "
            "3) Quit Quillmere Connector and open it again, then send the test again.");
  EXPECT_EQ(macos_permission_help("automation_denied", true),
            "macOS blocked the keystroke (Automation: System Events is off). "
            "1) System Settings > Privacy & Security > Accessibility: turn on Quillmere Connector "
            "(or click + and pick /Applications/Quillmere Connector.app). "
            "2) System Settings > Privacy & Security > Automation > Quillmere Connector: turn on System Events. "
            "3) Quit Quillmere Connector and open it again, then send the test again.");
  const std::string holder = "the app you started the connector from (Terminal, iTerm...)";
  EXPECT_EQ(macos_permission_help("accessibility_denied", false),
            "macOS blocked the keystroke (Accessibility is off). "
            "1) System Settings > Privacy & Security > Accessibility: turn on " + holder + " (or click + and pick it). "
            "2) System Settings > Privacy & Security > Automation > " + holder + ": turn on System Events. "
            "3) Quit " + holder + " and open it again, then send the test again.");
  // A reason that is neither permission falls back to the Accessibility wording. rfind with
  // position 0 can match only at the start, so this tests the beginning of the text and leaves the
  // rest open.
  EXPECT_EQ(macos_permission_help("typing_failed", false).rfind("macOS blocked the keystroke (Accessibility is off). 1) ", 0), 0u);
}

// ---------------------------------------------------------------------------------------------------------
// The send sequence

struct ScriptRun {
  TypeResult result;
  std::vector<FakeProcessRunner::Call> calls;
  Lines log;
  std::vector<std::chrono::nanoseconds> sleeps;
};

// Runs the script backend; `answers` gives osascript's answer for the activation and the keystroke script.
ScriptRun run_script_backend(const std::vector<std::string>& alternatives, const KeystrokePlan& plan,
                             double focus_delay_s,
                             common::ProcessResult activation = FakeProcessRunner::exited(0, "4242\n"),
                             common::ProcessResult keystrokes = FakeProcessRunner::exited(0)) {
  FakeProcessRunner runner([&](const Argv& argv) {
    // The two osascript runs are told apart by their text: "set frontmost" appears in the
    // activation script, while the guarded script only reads "frontmost of". The size is tested
    // first so that argv[2] exists when it is read.
    return argv.size() == 3 && argv[2].find("set frontmost") != std::string::npos ? activation : keystrokes;
  });
  RecordingLog log;
  FakeClock clock;
  ScriptRun run;
  run.result = _type_macos_applescript(alternatives, plan, focus_delay_s, runner, log, clock);
  // The runner, log and clock end with this function, so what they recorded is copied into the
  // result before it returns.
  run.calls = runner.calls();
  run.log = log.lines();
  run.sleeps = clock.sleeps();
  return run;
}

// Follows the process id through the sequence: the activation answers "4242\n", the line break is
// dropped, and the number turns up in the guarded script of the second run. The focus delay of
// 0.12 s lies below the minimum, so the one sleep is 150 ms. The plan's own 0.35 s does not appear
// among the sleeps.
TEST(MacOsScriptBackend, ActivatesPausesThenTypes) {
  ScriptRun run = run_script_backend({"TradingView", "TV"}, TRADINGVIEW_PLAN, 0.12);
  EXPECT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.reason, "");
  ASSERT_EQ(run.calls.size(), 2u);
  EXPECT_EQ(run.calls[0].argv, (Argv{"osascript", "-e", activation_script("{\"TradingView\", \"TV\"}")}));
  // Typed only while the process that the activation named is in front.
  EXPECT_EQ(run.calls[1].argv, (Argv{"osascript", "-e", TRADINGVIEW_GUARDED_KEYS}));
  // Bounded, yet long enough for the user to answer a permission prompt that keeps osascript waiting.
  for (const auto& call : run.calls) EXPECT_EQ(call.limit, std::optional<std::chrono::milliseconds>(30s));
  EXPECT_EQ(run.sleeps, std::vector<std::chrono::nanoseconds>{150ms}) << "the plan's pauses run inside the script";
  EXPECT_TRUE(run.log.empty());
}

TEST(MacOsScriptBackend, PauseAfterActivationIsTheLargerOfTheFocusDelayAnd150Ms) {
  struct Case {
    double focus_delay_s;
    std::chrono::nanoseconds pause;
  };
  // The first two rows lie below the 150 ms minimum, the third is equal to it, and the last two
  // exceed it and are used as given. The comparison is exact to the nanosecond; 0.5 and 2.25 have
  // exact binary forms, so their conversion brings no rounding error.
  const Case cases[] = {{0.0, 150ms}, {0.05, 150ms}, {0.15, 150ms}, {0.5, 500ms}, {2.25, 2250ms}};
  for (const Case& row : cases) {
    ScriptRun run = run_script_backend({"TradingView"}, TRADINGVIEW_PLAN, row.focus_delay_s);
    EXPECT_EQ(run.sleeps, std::vector<std::chrono::nanoseconds>{row.pause}) << "case: " << row.focus_delay_s;
  }
}

// With no names there is no activation, and so no process id to guard with: the plain script is
// sent and its keys go to whatever is in front. The focus delay of 0.5 s is ignored, because it
// only serves to let an activated window settle.
TEST(MacOsScriptBackend, WithoutAlternativesOnlyTheKeystrokeScriptRunsAndNothingPauses) {
  ScriptRun run = run_script_backend({}, TRADINGVIEW_PLAN, 0.5);
  EXPECT_TRUE(run.result.ok);
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0].argv, (Argv{"osascript", "-e", TRADINGVIEW_KEYS}));
  EXPECT_TRUE(run.sleeps.empty());
}

TEST(MacOsScriptBackend, FailuresGiveTheirReasonAndLogLines) {
  // The second argument is left at its default, so these rows expect the advice in the form the
  // function gives when the caller does not say whom to name.
  const std::string automation_help = macos_permission_help("automation_denied");
  const std::string accessibility_help = macos_permission_help("accessibility_denied");
  struct Case {
    const char* name;
    common::ProcessResult activation;
    common::ProcessResult keystrokes;
    std::string reason;
    // The failure line comes first. The advice follows it only for the two permission reasons,
    // since changing settings would not help with a missing app or a timeout.
    Lines log;
    // 1 means the sequence ended at the activation, 2 that the keystroke script was started as
    // well.
    std::size_t runs;
  };
  // The error text is trimmed before it is logged, so the first row loses its leading spaces and
  // its line break. Without a known marker, activation falls back to window_not_found and typing
  // to typing_failed; a child killed by a signal with no output takes that path too. A timeout
  // depends on the stage: focus_timeout during activation, typing_failed during the keystrokes.
  // The byte \xFF is not valid UTF-8 and is logged as the replacement character. The 9001 failure
  // has to be recognised before the general mapping, which would find "1002" in the offsets.
  const Case cases[] = {
      {"activation: no app",
       FakeProcessRunner::exited(1, "", "  execution error: no running app matches (-1728)\n"),
       FakeProcessRunner::exited(0), "window_not_found",
       {"macOS activate failed: execution error: no running app matches (-1728)"}, 1},
      {"activation: automation",
       FakeProcessRunner::exited(1, "", "execution error: Not authorized to send Apple events to System Events. (-1743)\n"),
       FakeProcessRunner::exited(0), "automation_denied",
       {"macOS activate failed: execution error: Not authorized to send Apple events to System Events. (-1743)",
        automation_help},
       1},
      {"activation: accessibility", FakeProcessRunner::exited(1, "", "osascript is not allowed assistive access."),
       FakeProcessRunner::exited(0), "accessibility_denied",
       {"macOS activate failed: osascript is not allowed assistive access.", accessibility_help}, 1},
      {"activation: killed by a signal", FakeProcessRunner::exited(-1), FakeProcessRunner::exited(0),
       "window_not_found", {"macOS activate failed: "}, 1},
      {"keystrokes: plain failure", FakeProcessRunner::exited(0, "4242\n"),
       FakeProcessRunner::exited(1, "", "\xEF\xBB\xBF syntax error \xFF\n"), "typing_failed",
       // A character that a log line must not carry raw (here a byte-order mark) shows the text quoted.
       {"macOS keystroke failed: '\\ufeff syntax error \xEF\xBF\xBD'"}, 2},
      {"keystrokes: accessibility", FakeProcessRunner::exited(0, "4242\n"),
       FakeProcessRunner::exited(1, "", "System Events got an error: osascript is not allowed to send keystrokes. (1002)"),
       "accessibility_denied",
       {"macOS keystroke failed: System Events got an error: osascript is not allowed to send keystrokes. (1002)",
        accessibility_help},
       2},
      {"keystrokes: automation", FakeProcessRunner::exited(0, "4242\n"), FakeProcessRunner::exited(1, "", "(-1743)"),
       "automation_denied", {"macOS keystroke failed: (-1743)", automation_help}, 2},
      // A child that hangs (System Events frozen, a prompt nobody answers) is ended and the dispatch fails.
      {"activation: no answer in time", FakeProcessRunner::timed_out(), FakeProcessRunner::exited(0),
       "focus_timeout", {"macOS activate failed: osascript did not finish within 30 s"}, 1},
      {"keystrokes: no answer in time", FakeProcessRunner::exited(0, "4242\n"), FakeProcessRunner::timed_out(),
       "typing_failed", {"macOS keystroke failed: osascript did not finish within 30 s"}, 2},
      // Setting frontmost is a request: refused, or undone by a click, the guarded script stops typing.
      // Its offsets here hold "1002", which must not make it a permission failure.
      {"keystrokes: the target is not in front", FakeProcessRunner::exited(0, "4242\n"),
       FakeProcessRunner::exited(1, "", "1002:1063: execution error: the target application is not in front (9001)\n"),
       "focus_timeout",
       {"macOS keystroke failed: 1002:1063: execution error: the target application is not in front (9001)"}, 2},
      // Without the activated process's id nothing could check the front: nothing is typed.
      {"activation: no process id", FakeProcessRunner::exited(0, "\n"), FakeProcessRunner::exited(0), "focus_timeout",
       {"macOS activate failed: no process id in osascript's answer '' \u2014 not typing"}, 1},
      {"activation: not a process id", FakeProcessRunner::exited(0, "TradingView\n"), FakeProcessRunner::exited(0),
       "focus_timeout", {"macOS activate failed: no process id in osascript's answer 'TradingView' \u2014 not typing"},
       1},
  };
  for (const Case& row : cases) {
    // The answer for the keystroke script is set even in rows that stop at the activation, so a
    // run that wrongly went on would succeed and show up in the checks of ok and of the number of
    // calls.
    ScriptRun run = run_script_backend({"TradingView"}, TRADINGVIEW_PLAN, 0.12, row.activation, row.keystrokes);
    EXPECT_FALSE(run.result.ok) << "case: " << row.name;
    EXPECT_EQ(run.result.reason, row.reason) << "case: " << row.name;
    EXPECT_EQ(run.log, row.log) << "case: " << row.name;
    EXPECT_EQ(run.calls.size(), row.runs) << "case: " << row.name << ": no keystrokes after a failed activation";
  }
}

// A program that cannot be started says nothing about the window or the permissions, so it is
// raised as BackendError with the system's text instead of being mapped to a reason. With a name
// the activation is what fails to start, and without one the keystroke script; either way there is
// one attempt and no log line.
TEST(MacOsScriptBackend, OsascriptThatCannotBeStartedIsAnErrorNotAFailedRun) {
  for (bool with_alternatives : {true, false}) {
    FakeProcessRunner runner([](const Argv&) { return FakeProcessRunner::not_started("No such file or directory"); });
    RecordingLog log;
    FakeClock clock;
    std::vector<std::string> alternatives;
    if (with_alternatives) alternatives.push_back("TradingView");
    try {
      _type_macos_applescript(alternatives, TRADINGVIEW_PLAN, 0.12, runner, log, clock);
      // Reached only if nothing was thrown. ADD_FAILURE records the failure without leaving the
      // test, so the second case still runs.
      ADD_FAILURE() << "case: " << with_alternatives << ": no error raised";
    } catch (const BackendError& error) {
      EXPECT_STREQ(error.what(), "No such file or directory") << "case: " << with_alternatives;
    }
    EXPECT_EQ(runner.calls().size(), 1u) << "case: " << with_alternatives;
    EXPECT_TRUE(log.lines().empty()) << "case: " << with_alternatives;
  }
}

}  // namespace
}  // namespace quillmere::typing
