/*
 * Checks typing on Linux: find a window by its titles, raise it, confirm that it holds the focus,
 * then send the plan's keys and text through xdotool. A fake runner answers the commands and
 * records them, so the tests compare command lists in order, along with the result's reason and
 * the log. The first fixture supplies the tool's path, a temporary log and helpers that build the
 * expected commands. The second adds a fake X11 desktop, where finding and raising happen inside
 * the process and the typing alone is left to commands.
 */
#include "typing/linux_xdotool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_process_runner.h"
#include "support/fake_x11_desktop.h"
#include "support/plan_steps.h"
#include "support/program_parts.h"
#include "support/temp_home.h"
#include "typing/linux_setup.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using dispatch::KeystrokePlan;
using dispatch::PlanStep;
using testing_support::FakeClock;
using testing_support::FakeProcessRunner;
using testing_support::FakeX11Desktop;
using Argv = std::vector<std::string>;

using namespace testing_support::plan_steps;

// A desktop that hands the focus to the window last activated.
struct Activations {
  // Empty until a windowactivate is seen. Until then both focus commands exit 1, so a window that
  // was not activated cannot be confirmed.
  std::string window;
  // Answers the focus commands, or nothing for any other command.
  std::optional<common::ProcessResult> answer(const Argv& argv) {
    // The window id is the last word of the activation command. The activation itself gets no
    // answer here, so the caller's default of exit 0 applies to it.
    if (argv[1] == "windowactivate") window = argv.back();
    if (argv[1] == "getwindowfocus" || argv[1] == "getactivewindow") {
      return window.empty() ? FakeProcessRunner::exited(1) : FakeProcessRunner::exited(0, window + "\n");
    }
    return std::nullopt;
  }
};

// The answer a search gives for one alternative (given unescaped); everything else exits 0, and the
// window activated last has the focus.
FakeProcessRunner::Script searches(std::vector<std::pair<std::string, common::ProcessResult>> answers) {
  // The state is shared through a pointer so that copies of the script see the same last activated
  // window, and so that the lambda, whose captures are const, can still change it.
  auto desktop = std::make_shared<Activations>();
  return [answers, desktop](const Argv& argv) {
    // The four words are the tool, search, --name and the pattern. An alternative that is not
    // listed exits 1 without output, which is how xdotool reports that nothing matched.
    if (argv.size() == 4 && argv[1] == "search") {
      for (const auto& [alternative, result] : answers) {
        if (argv[3] == _search_pattern(alternative)) return result;
      }
      return FakeProcessRunner::exited(1);
    }
    if (auto focus = desktop->answer(argv)) return *focus;
    return FakeProcessRunner::exited(0);
  };
}

// A temporary home for the log, and a PATH whose only xdotool is a stand-in that is found but never run.
class LinuxXdotool : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = testing_support::make_temp_dir("quillmere-tools");
    xdotool_ = (tools_ / "xdotool").string();
    std::ofstream(xdotool_) << "#!/bin/sh\nexit 99\n";
    fs::permissions(xdotool_, static_cast<fs::perms>(0755));
    // Kept for TearDown, because the environment is shared by the whole test process. The new PATH
    // begins with a folder that does not exist, so the lookup has to go on to the next entry.
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", ("/nonexistent-folder:" + tools_.string()).c_str(), 1);
  }
  void TearDown() override {
    if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
    fs::remove_all(tools_);
  }

  // Commands begin with the full path of the tool, so a comparison also proves that the one found
  // on the PATH is used.
  Argv cmd(std::initializer_list<std::string> arguments) const {
    Argv argv{xdotool_};
    argv.insert(argv.end(), arguments);
    return argv;
  }
  // The -- ends the options, so that text beginning with a dash is typed and not read as an
  // option. The delay is in milliseconds between keystrokes.
  Argv type_cmd(const std::string& text) const { return cmd({"type", "--clearmodifiers", "--delay", "12", "--", text}); }
  // The pattern comes from the code under test, so these expectations show which alternative is
  // searched and in what order. The text of the pattern is pinned by the SearchPattern test.
  Argv search_cmd(const std::string& alternative) const {
    return cmd({"search", "--name", _search_pattern(alternative)});
  }
  // Activation and the looks at the focus that confirm it.
  std::vector<Argv> activation(const std::string& window) const {
    // Three commands in all: the activation, then the two of one look. Tests that count calls rely
    // on this when the window is in front at the first look.
    std::vector<Argv> commands = {cmd({"windowactivate", "--sync", window})};
    for (const Argv& argv : focus_look()) commands.push_back(argv);
    return commands;
  }
  // The look at whether the window holds the focus: after the activation and after each of the plan's pauses.
  std::vector<Argv> focus_look() const { return {cmd({"getwindowfocus"}), cmd({"getactivewindow"})}; }

  // Must stay above log_, whose initializer asks it for the log path: members are built in the
  // order of their declaration.
  testing_support::TempHome home_;
  settings::FileLog log_{home_.log_path().string(), "\n"};
  // This is the real clock, so the pauses in the plans of these tests do take their time. Tests
  // that need exact polling counts use a FakeClock instead.
  const common::Clock& clock_ = common::steady_clock();
  fs::path tools_;
  std::string xdotool_;
  std::optional<std::string> old_path_;
};

// White space such as tab, line break and form feed gets a backslash in front but stays the same
// character: a tab becomes a backslash and a tab, not a backslash and a t. The strings built with
// a length of 4 hold other control characters, which pass unchanged.
TEST(EscapeSearchPattern, EscapesExactlyTheListedCharacters) {
  struct Case {
    const char* name;
    std::string alternative;
    std::string pattern;
  };
  const Case cases[] = {
      {"plain", "TradingView", "TradingView"},
      {"space and plus", "Fidelity Trader+", "Fidelity\\ Trader\\+"},
      {"two spaces", "Active Trader Pro", "Active\\ Trader\\ Pro"},
      {"every special", "()[]{}?*+-|^$\\.&~#", "\\(\\)\\[\\]\\{\\}\\?\\*\\+\\-\\|\\^\\$\\\\\\.\\&\\~\\#"},
      {"control characters keep themselves", "a\tb\nc\vd\fe\rf", "a\\\tb\\\nc\\\vd\\\fe\\\rf"},
      {"other control characters pass", std::string("a\x01z\x7f", 4), std::string("a\x01z\x7f", 4)},
      {"never escaped", "_:/'\"!@%=,;<>`0aZ", "_:/'\"!@%=,;<>`0aZ"},
      {"beyond ASCII", "Trader\u00e9 \u2014 \U0001F600", "Trader\u00e9\\ \u2014\\ \U0001F600"},
      {"empty", "", ""},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(_escape_search_pattern(row.alternative), row.pattern) << "case: " << row.name;
  }
}

// xdotool matches the pattern as a POSIX extended expression, letter case ignored.
TEST(SearchPattern, GuardsEachSideThatEndsInALetterOrDigit) {
  // The guards keep a title from matching inside a longer word: DAS is found in "DAS Trader" but
  // not in "DASH". A side that ends in a sign such as + gets no guard, so "Fidelity Trader+" has
  // just the front one.
  const std::string front = "(^|[^[:alnum:]])";
  const std::string back = "([^[:alnum:]]|$)";
  struct Case {
    const char* name;
    std::string alternative;
    std::string pattern;
  } cases[] = {
      {"a word", "DAS", front + "DAS" + back},
      {"two words", "Active Trader Pro", front + "Active\\ Trader\\ Pro" + back},
      {"ends in a plus", "Fidelity Trader+", front + "Fidelity\\ Trader\\+"},
      {"starts with a bracket", "[DAS]", "\\[DAS\\]"},
      {"digits count as word characters", "2.1", front + "2\\.1" + back},
      {"letters beyond ASCII count too", "\u00e9t\u00e9", front + "\u00e9t\u00e9" + back},
      {"a dash at both ends", "-x-", "\\-x\\-"},
      {"empty", "", ""},
  };
  for (const Case& row : cases)
    EXPECT_EQ(_search_pattern(row.alternative), row.pattern) << "case: " << row.name;
}

TEST_F(LinuxXdotool, SearchesActivatesAndRunsThePlanWithTheToolFoundOnThePath) {
  // The search prints two ids, one to a line. The first, 4194307, is the one activated, and the
  // second does not appear in any later command.
  FakeProcessRunner runner(searches({{"TradingView", FakeProcessRunner::exited(0, "4194307\n4194320\n")}}));
  TypeResult result = _type_linux({"TradingView"}, {type("NASDAQ:AAPL"), sleep(0.2), enter}, runner, log_, clock_);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.reason, "");
  std::vector<Argv> expected = {search_cmd("TradingView")};
  for (const Argv& argv : activation("4194307")) expected.push_back(argv);
  expected.push_back(type_cmd("NASDAQ:AAPL"));
  for (const Argv& argv : focus_look()) expected.push_back(argv);
  expected.push_back(cmd({"key", "Return"}));
  EXPECT_EQ(runner.argvs(), expected);
  auto calls = runner.calls();
  // One search, three commands for the activation, one type, two for the look after the pause and
  // one key make 8. Index 4 is the type command and index 5 the start of that look, so the 200 ms
  // are measured between those two.
  ASSERT_EQ(calls.size(), 8u);
  // The plan's sleep lies between typing and the look before Return.
  EXPECT_GE(calls[5].at - calls[4].at, 200ms);
}

TEST_F(LinuxXdotool, EveryCommandHasATimeLimitThatForTypingGrowsWithTheText) {
  FakeProcessRunner runner(searches({{"TradingView", FakeProcessRunner::exited(0, "7")}}));
  // The plan has no pause, so there is no second look. The calls are the search (0), the
  // activation and its look (1 to 3), Escape (4), ctrl+a (5), the two texts (6 and 7) and Return
  // (8).
  _type_linux({"TradingView"}, {escape, select_all, type("A"), type("APL\u00e9"), enter}, runner, log_, clock_);
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 9u);
  for (const auto& call : calls) ASSERT_TRUE(call.limit.has_value()) << call.argv[1];
  for (int i : {0, 1, 2, 3, 4, 5, 8}) EXPECT_EQ(*calls[i].limit, 3000ms) << calls[i].argv[1];
  // A few seconds plus 50 ms per character (é counts once).
  EXPECT_EQ(*calls[6].limit, 2050ms);
  // Four characters: 2000 + 4 * 50 = 2200 ms. Counting bytes would give 2250, since é takes two in
  // UTF-8.
  EXPECT_EQ(*calls[7].limit, 2200ms);
}

TEST_F(LinuxXdotool, RunsEveryKindOfStepInOrder) {
  // With no titles there is no window to watch, so the two pauses are not followed by a look at
  // the focus and the list below has key and type commands alone.
  FakeProcessRunner runner;
  TypeResult result = _type_linux({}, {escape, sleep(0.01), select_all, type("A"), sleep(0.01), type("APL"), enter},
                                  runner, log_, clock_);
  EXPECT_TRUE(result.ok);
  const std::vector<Argv> expected = {
      cmd({"key", "Escape"}),
      cmd({"key", "--clearmodifiers", "ctrl+a"}),
      type_cmd("A"),
      type_cmd("APL"),
      cmd({"key", "Return"}),
  };
  EXPECT_EQ(runner.argvs(), expected);
}

TEST_F(LinuxXdotool, TheFirstAlternativeWithAnIdWinsAndLaterOnesAreNotSearched) {
  // White space alone is no id, so the first alternative counts as not found. In the second answer
  // the tab and spaces around 111 are cut off, and 222 is ignored. The third would match too, but
  // the search has ended by then.
  FakeProcessRunner runner(searches({
      {"Fidelity Trader+", FakeProcessRunner::exited(1, "  \n")},
      {"Trader+", FakeProcessRunner::exited(0, "\t 111 \n222\n")},
      {"Active Trader Pro", FakeProcessRunner::exited(0, "333\n")},
  }));
  TypeResult result =
      _type_linux({"Fidelity Trader+", "Trader+", "Active Trader Pro"}, {select_all, type("AAPL"), enter}, runner, log_, clock_);

  EXPECT_TRUE(result.ok);
  std::vector<Argv> expected = {search_cmd("Fidelity Trader+"), search_cmd("Trader+")};
  for (const Argv& argv : activation("111")) expected.push_back(argv);
  expected.push_back(cmd({"key", "--clearmodifiers", "ctrl+a"}));
  expected.push_back(type_cmd("AAPL"));
  expected.push_back(cmd({"key", "Return"}));
  EXPECT_EQ(runner.argvs(), expected);
}

TEST_F(LinuxXdotool, NoWindowFoundIsLoggedWithTheAlternativesAndNothingIsTyped) {
  FakeProcessRunner runner(searches({}));
  TypeResult result =
      _type_linux({"Fidelity Trader+", "Trader+", "Active Trader Pro"}, {type("AAPL"), enter}, runner, log_, clock_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "window_not_found");
  // One search for each of the three alternatives and nothing after them: neither an activation
  // nor a key.
  EXPECT_EQ(runner.argvs().size(), 3u);
  for (const Argv& argv : runner.argvs()) EXPECT_EQ(argv[1], "search");
  EXPECT_NE(home_.read_log().find(
                " xdotool found no window matching ['Fidelity Trader+', 'Trader+', 'Active Trader Pro']\n"),
            std::string::npos)
      << home_.read_log();
}

// When no search yields a window, the tool's own complaint (if it made one) comes first, so that a
// display it cannot reach is not mistaken for a closed window.
TEST_F(LinuxXdotool, AFailedSearchIsLoggedInTheToolsOwnWordsBeforeNoWindowFound) {
  // Of these two lines only the first reaches the log. It contains an apostrophe, so the expected
  // log line puts it in double quotes, where other texts get single ones.
  const std::string no_display = "Error: Can't open display: (null)\nFailed creating new xdo instance\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, common::ProcessResult>> answers;
    bool found;
    std::string cause;  // the line before "found no window", or empty for none
  } cases[] = {
      {"display unreachable", {{"TradingView", FakeProcessRunner::exited(1, "", no_display)}}, false,
       "xdotool search failed: \"Error: Can't open display: (null)\""},
      {"blank lines before the error", {{"TradingView", FakeProcessRunner::exited(1, "", "\n  \nBadWindow \xff\n")}},
       false, "xdotool search failed: 'BadWindow \ufffd'"},
      {"search ran out of time", {{"TradingView", FakeProcessRunner::timed_out()}}, false,
       "xdotool search failed: timed out after 3000 ms"},
      {"plain no match says nothing", {{"TradingView", FakeProcessRunner::exited(1)}}, false, ""},
      {"an error on the way to a found window", {{"TradingView", FakeProcessRunner::exited(1, "", no_display)},
                                                  {"Trading", FakeProcessRunner::exited(0, "5\n")}},
       true, ""},
  };
  for (const Case& row : cases) {
    // Each row reads the log as a whole, so lines of the row before must be gone.
    std::filesystem::remove(home_.log_path());
    FakeProcessRunner runner(searches(row.answers));
    TypeResult result = _type_linux({"TradingView", "Trading"}, {type("AAPL")}, runner, log_, clock_);
    EXPECT_EQ(result.ok, row.found) << "case: " << row.name;
    std::vector<std::string> messages;  // the log's lines without their time stamps
    std::istringstream lines(home_.read_log());
    // The time stamp and the space after it take 20 characters. A shorter line would make substr
    // throw and so fail the test.
    for (std::string line; std::getline(lines, line);) messages.push_back(line.substr(20));
    const std::string no_window = "xdotool found no window matching ['TradingView', 'Trading']";
    // With an empty cause this search has no meaning, and the branch below does not use its
    // result.
    const auto cause = std::find(messages.begin(), messages.end(), row.cause);
    if (row.cause.empty()) {
      for (const auto& message : messages) EXPECT_EQ(message.find("search failed"), std::string::npos) << row.name;
    } else {
      ASSERT_NE(cause, messages.end()) << "case: " << row.name << "\n" << home_.read_log();
      // Checked before the next line reads cause + 1, which would otherwise go past the end when
      // the cause is the last line of the log.
      ASSERT_NE(cause + 1, messages.end()) << "case: " << row.name;
      EXPECT_EQ(*(cause + 1), no_window) << "case: " << row.name;
    }
    // The last row hit an error first but found its window with the second alternative. There the
    // log must hold neither the error nor the line about no window.
    EXPECT_EQ(std::find(messages.begin(), messages.end(), no_window) != messages.end(), !row.found) << row.name;
  }
}

TEST_F(LinuxXdotool, ASearchThatRunsOutOfTimeFindsNothing) {
  // The search that timed out had already printed 555, yet that id is not used: a result counts
  // only when the search has finished in time.
  FakeProcessRunner runner(searches({
      {"DAS", FakeProcessRunner::timed_out("555\n")},
      {"DAS Trader", FakeProcessRunner::exited(0, "666\n")},
  }));
  TypeResult result = _type_linux({"DAS", "DAS Trader"}, {type("AAPL")}, runner, log_, clock_);
  EXPECT_TRUE(result.ok);
  // Two searches, three commands for the activation and one type. Index 2 is therefore the
  // activation, with the id of the second alternative.
  ASSERT_EQ(runner.argvs().size(), 6u);
  EXPECT_EQ(runner.argvs()[2], cmd({"windowactivate", "--sync", "666"}));
}

TEST_F(LinuxXdotool, AFailedTypeStopsThePlanBeforeTheRestOfASplitSymbolAndItsEnter) {
  // The activation, the key and getactivewindow all exit 1 here, and the plan still goes on: the
  // focus alone confirms window 42. The failure of type is the one that ends it.
  FakeProcessRunner runner([](const Argv& argv) {
    if (argv[1] == "search" || argv[1] == "getwindowfocus") return FakeProcessRunner::exited(0, "42\n");
    if (argv[1] == "type") return FakeProcessRunner::exited(1, "", "  Error: \xff cannot type\n\n");
    return FakeProcessRunner::exited(1);
  });
  TypeResult result = _type_linux({"Webull"}, {escape, sleep(0.08), type("A"), sleep(0.15), type("APL"), sleep(0.3), enter},
                                  runner, log_, clock_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "typing_failed");
  // The expected list stops at the first half of the split symbol. A plan that went on would type
  // APL without its A and confirm the wrong symbol with Return.
  std::vector<Argv> expected = {search_cmd("Webull")};
  for (const Argv& argv : activation("42")) expected.push_back(argv);
  expected.push_back(cmd({"key", "Escape"}));
  for (const Argv& argv : focus_look()) expected.push_back(argv);
  expected.push_back(type_cmd("A"));
  EXPECT_EQ(runner.argvs(), expected);
  EXPECT_NE(home_.read_log().find(" xdotool type failed: Error: \ufffd cannot type\n"), std::string::npos)
      << home_.read_log();
}

TEST_F(LinuxXdotool, KeysAfterAPauseGoOutOnlyWhileTheWindowStillHoldsTheFocus) {
  struct Case {
    const char* name;
    // Counts from 1, with 0 for a focus that is not lost. Look 1 follows the activation and looks
    // 2, 3 and 4 follow the three pauses, so 4 is the one just before Return.
    int lost_at_look;  // the look at the focus that first sees another window (1: after the activation)
    bool ok;
    std::vector<Argv> keys;  // the key and type commands that ran
  };
  const Case cases[] = {
      {"held throughout", 0, true, {cmd({"key", "Escape"}), type_cmd("A"), type_cmd("APL"), cmd({"key", "Return"})}},
      {"another window during the first pause", 2, false, {cmd({"key", "Escape"})}},
      {"another window during the last pause", 4, false, {cmd({"key", "Escape"}), type_cmd("A"), type_cmd("APL")}},
  };
  for (const Case& row : cases) {
    int looks = 0;
    FakeProcessRunner runner([&](const Argv& argv) {
      if (argv[1] == "search") return FakeProcessRunner::exited(0, "42\n");
      if (argv[1] == "getwindowfocus") {
        ++looks;
        // From the chosen look on the answer stays 7, so looking again does not bring the window
        // back. With lost_at_look 2, look 1 sees 42 and look 2 sees 7.
        return FakeProcessRunner::exited(0, row.lost_at_look != 0 && looks >= row.lost_at_look ? "7\n" : "42\n");
      }
      // The active window stays 42 in every row, so a lost input focus is enough by itself to stop
      // the keys.
      if (argv[1] == "getactivewindow") return FakeProcessRunner::exited(0, "42\n");
      return FakeProcessRunner::exited(0);
    });
    fs::remove(home_.log_path());
    TypeResult result = _type_linux({"Webull"}, {escape, sleep(0.01), type("A"), sleep(0.01), type("APL"), sleep(0.01), enter},
                                    runner, log_, clock_);
    EXPECT_EQ(result.ok, row.ok) << "case: " << row.name;
    EXPECT_EQ(result.reason, row.ok ? "" : "focus_timeout") << "case: " << row.name;
    std::vector<Argv> keys;
    for (const Argv& argv : runner.argvs()) {
      if (argv[1] == "key" || argv[1] == "type") keys.push_back(argv);
    }
    EXPECT_EQ(keys, row.keys) << "case: " << row.name;
    // A run without trouble may write nothing, and then there is no file to read.
    const std::string log = fs::exists(home_.log_path()) ? home_.read_log() : "";
    EXPECT_EQ(log.find(" window 42 is no longer active \u2014 not typing\n") != std::string::npos, !row.ok)
        << "case: " << row.name << ": " << log;
  }
}

TEST_F(LinuxXdotool, AFloodOnStandardErrorBecomesOneShortLogLine) {
  std::string flood(10 * 1024 * 1024, 'e');
  // The text put in is 37 characters long, as many as it replaces, so the size stays at 10 MiB. It
  // sits at offset 100, near enough to the front to survive the shortening, and its line breaks
  // would start a log line of their own if written as they are.
  flood.replace(100, 37, "\n2024-01-01 00:00:00 forged log line\n");
  FakeProcessRunner runner([&flood](const Argv& argv) {
    if (argv[1] == "type") return FakeProcessRunner::exited(1, "", flood);
    return FakeProcessRunner::exited(0);
  });
  EXPECT_FALSE(_type_linux({}, {type("AAPL"), enter}, runner, log_, clock_).ok);
  const std::string log = home_.read_log();
  // The one line break is the last character of the log, so the breaks in the tool's output were
  // written as \n in two characters.
  ASSERT_EQ(log.find('\n'), log.size() - 1) << "one line";
  EXPECT_LT(log.size(), 2500u);
  EXPECT_NE(log.find(" xdotool type failed: 'eee"), std::string::npos) << log.substr(0, 200);
  EXPECT_NE(log.find("\\n2024-01-01 00:00:00 forged log line\\n"), std::string::npos) << log.substr(0, 300);
  EXPECT_NE(log.find(" more bytes not shown]\n"), std::string::npos) << log.substr(log.size() - 100);
}

TEST_F(LinuxXdotool, ATypeThatRunsOutOfTimeFailsWithItsLimitInTheLog) {
  FakeProcessRunner runner([](const Argv& argv) {
    if (argv[1] == "type") return FakeProcessRunner::timed_out();
    return FakeProcessRunner::exited(0);
  });
  TypeResult result = _type_linux({}, {type("AAPL"), enter}, runner, log_, clock_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "typing_failed");
  EXPECT_EQ(runner.argvs(), std::vector<Argv>{type_cmd("AAPL")});
  // The limit in the message is the one worked out for this text: 2000 ms plus 50 ms for each of
  // the 4 characters of AAPL.
  EXPECT_NE(home_.read_log().find(" xdotool type failed: timed out after 2200 ms\n"), std::string::npos)
      << home_.read_log();
}

// Only a failed type command ends a plan. A failed activation is settled by the look at the focus
// that follows it, and a failed key command is passed over.
TEST_F(LinuxXdotool, FailedOrTimedOutActivationAndKeysDoNotStopThePlan) {
  for (bool time_out : {false, true}) {
    // The window manager is slow to confirm, but the window does reach the front.
    FakeProcessRunner runner([time_out](const Argv& argv) {
      if (argv[1] == "search" || argv[1] == "getwindowfocus" || argv[1] == "getactivewindow") {
        return FakeProcessRunner::exited(0, "9\n");
      }
      if (argv[1] == "windowactivate" || argv[1] == "key") {
        return time_out ? FakeProcessRunner::timed_out() : FakeProcessRunner::exited(1, "", "XGetWindowProperty failed");
      }
      return FakeProcessRunner::exited(0);
    });
    TypeResult result = _type_linux({"TradingView"}, {escape, select_all, type("AAPL"), enter}, runner, log_, clock_);

    EXPECT_TRUE(result.ok) << "timed out: " << time_out;
    EXPECT_EQ(result.reason, "") << "timed out: " << time_out;
    // Search, activation, two commands for the look, Escape, ctrl+a, type and Return make 8, so
    // nothing was left out or tried again.
    EXPECT_EQ(runner.argvs().size(), 8u) << "timed out: " << time_out;
    EXPECT_EQ(runner.argvs().back(), cmd({"key", "Return"})) << "timed out: " << time_out;
  }
}

TEST_F(LinuxXdotool, WithoutAlternativesThereIsNoSearchAndNoActivation) {
  FakeProcessRunner runner;
  TypeResult result = _type_linux({}, {type("AAPL"), enter}, runner, log_, clock_);
  EXPECT_TRUE(result.ok);
  const std::vector<Argv> expected = {type_cmd("AAPL"), cmd({"key", "Return"})};
  EXPECT_EQ(runner.argvs(), expected);
}

TEST_F(LinuxXdotool, AMissingToolIsReportedAndNothingRuns) {
  ::setenv("PATH", "/nonexistent-folder", 1);
  // The tool is looked up before the first command, so not even the search is tried. TearDown puts
  // the old PATH back.
  FakeProcessRunner runner;
  TypeResult result = _type_linux({"TradingView"}, {type("AAPL"), enter}, runner, log_, clock_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "xdotool_missing");
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_NE(home_.read_log().find(" xdotool is not installed (sudo apt install xdotool) -- not typing\n"),
            std::string::npos)
      << home_.read_log();
}

// A tool that cannot be started is thrown as a BackendError and not returned as a reason,
// whichever command meets it first. For the search this keeps it apart from a window that is not
// open.
TEST_F(LinuxXdotool, AToolThatCannotBeStartedRaisesWithTheRunnersError) {
  for (const char* failing : {"search", "type", "key"}) {
    FakeProcessRunner runner([failing](const Argv& argv) {
      if (argv[1] == failing) return FakeProcessRunner::not_started("Permission denied");
      // The other commands succeed, and id 1 answers both the search and the looks, so the plan
      // gets as far as the command that is meant to fail.
      const bool names_window =
          argv[1] == "search" || argv[1] == "getwindowfocus" || argv[1] == "getactivewindow";
      return FakeProcessRunner::exited(0, names_window ? "1" : "");
    });
    try {
      _type_linux({"TradingView"}, {type("AAPL"), enter}, runner, log_, clock_);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "no error for a " << failing << " that cannot start";
    } catch (const BackendError& error) {
      EXPECT_STREQ(error.what(), "Permission denied") << failing;
    }
  }
}

// After its activation the window must be seen holding the focus, by xdotool's own look, before a key.
TEST_F(LinuxXdotool, NoKeyBeforeTheToolSeesTheWindowInFront) {
  // Stands for a desktop whose window manager cannot name the active window. This failure does not
  // count against the window; a getactivewindow that names another window does.
  const common::ProcessResult no_wm_answer = FakeProcessRunner::exited(
      1, "",
      "Your windowmanager claims not to support _NET_ACTIVE_WINDOW, so the attempt to query the active "
      "window aborted.\n");
  struct Case {
    const char* name;
    std::vector<common::ProcessResult> focus;  // getwindowfocus, look by look (the last one repeats)
    common::ProcessResult active;              // getactivewindow
    Json settings;
    bool typed;
    // Looks expected before giving up: the limit divided by the poll. The defaults give 300 / 5 =
    // 60 and the longer poll 1000 / 100 = 10. A negative limit is raised to 0, which leaves time
    // for none.
    int looks;
  } cases[] = {
      {"in front at once",
       {FakeProcessRunner::exited(0, "42\n")},
       FakeProcessRunner::exited(0, "42\n"),
       Json::object(),
       true,
       1},
      {"in front at the third look",
       {FakeProcessRunner::exited(0, "7\n"), FakeProcessRunner::exited(0, "7\n"),
        FakeProcessRunner::exited(0, "42\n")},
       FakeProcessRunner::exited(0, "42\n"),
       Json::object(),
       true,
       3},
      {"no window manager to ask: the focus decides",
       {FakeProcessRunner::exited(0, "42\n")},
       no_wm_answer,
       Json::object(),
       true,
       1},
      {"the focus stays elsewhere",
       {FakeProcessRunner::exited(0, "7\n")},
       FakeProcessRunner::exited(0, "42\n"),
       Json::object(),
       false,
       60},
      {"focused but another window is active",
       {FakeProcessRunner::exited(0, "42\n")},
       FakeProcessRunner::exited(0, "7\n"),
       Json::object(),
       false,
       60},
      {"the focus cannot be read",
       {FakeProcessRunner::exited(1, "", "XGetInputFocus returned the focused window of 1")},
       FakeProcessRunner::exited(0, "42\n"),
       Json::object(),
       false,
       60},
      {"the focus look runs out of time",
       {FakeProcessRunner::timed_out()},
       FakeProcessRunner::exited(0, "42\n"),
       Json::object(),
       false,
       60},
      {"a longer poll",
       {FakeProcessRunner::exited(0, "7\n")},
       FakeProcessRunner::exited(0, "42\n"),
       Json{{"focus_poll_ms", 100}, {"focus_timeout_ms", 1000}},
       false,
       10},
      {"a negative limit never looks",
       {FakeProcessRunner::exited(0, "42\n")},
       FakeProcessRunner::exited(0, "42\n"),
       Json{{"focus_timeout_ms", -1}},
       false,
       0},
  };
  for (const Case& row : cases) {
    std::filesystem::remove(home_.log_path());
    std::size_t look = 0;
    FakeProcessRunner runner([&](const Argv& argv) {
      if (argv[1] == "search") return FakeProcessRunner::exited(0, "42\n");
      // Walks through the listed answers and stays on the last: with three of them the indexes run
      // 0, 1, 2, 2 and so on.
      if (argv[1] == "getwindowfocus") return row.focus[std::min(look++, row.focus.size() - 1)];
      if (argv[1] == "getactivewindow") return row.active;
      return FakeProcessRunner::exited(0);
    });
    // A fake clock keeps the number of looks exact. On the real one the time spent on each look
    // would count against the limit as well.
    FakeClock clock;
    TypeResult result =
        _type_linux({"TradingView"}, {type("AAPL"), enter}, runner, log_, clock, row.settings);

    EXPECT_EQ(result.ok, row.typed) << "case: " << row.name;
    EXPECT_EQ(result.reason, row.typed ? "" : "focus_timeout") << "case: " << row.name;
    int looks = 0;
    bool keys = false;
    for (const Argv& argv : runner.argvs()) {
      // A look can take two commands, so only getwindowfocus is counted.
      looks += argv[1] == "getwindowfocus";
      keys = keys || argv[1] == "type" || argv[1] == "key";
    }
    EXPECT_EQ(looks, row.looks) << "case: " << row.name;
    EXPECT_EQ(keys, row.typed) << "case: " << row.name;
    // This wording is for a window that did not come to the front after its activation. One that
    // loses the focus later, during a pause, is logged as "no longer active".
    const bool logged =
        home_.read_log().find(" window 42 never became active \u2014 not typing\n") != std::string::npos;
    EXPECT_EQ(logged, !row.typed) << "case: " << row.name << "\n" << home_.read_log();
  }
}

// With libX11, the window is found, raised and checked inside the process; xdotool only types.
class LinuxXdotoolWithX11 : public LinuxXdotool {
 protected:
  // The base comes first, since the typing code needs the tool on the PATH and the log even when
  // libX11 finds the window.
  void SetUp() override {
    LinuxXdotool::SetUp();
    new_desktop();
  }
  // TradingView and Notes under a window manager; Notes has the focus.
  void new_desktop() {
    // Replaces the whole desktop, so its counts of opened and closed displays start again from
    // zero and changes made by an earlier row are gone.
    desktop_ = std::make_unique<FakeX11Desktop>(fake_clock_);
    desktop_->windows = {{0x201, 0, "TradingView", std::nullopt}, {0x202, 0, "Notes", std::nullopt}};
    desktop_->client_list = std::vector<typing::XWindow>{0x201, 0x202};
    // The focus starts on the other window, so a test that ends with 0x201 in focus has seen it
    // raised.
    desktop_->focus = desktop_->active = 0x202;
  }
  TypeResult type_with_x11(const std::vector<std::string>& titles, FakeProcessRunner& runner) {
    // The table lives on this stack frame and is passed by pointer, which is enough because
    // _type_linux returns before the frame ends.
    const X11Api api = desktop_->api();
    return _type_linux(titles, {type("AAPL"), enter}, runner, log_, fake_clock_, Json::object(), &api);
  }

  // Declared before desktop_, which is built with it, so that the clock is destroyed after the
  // desktop.
  FakeClock fake_clock_;
  std::unique_ptr<FakeX11Desktop> desktop_;
};

TEST_F(LinuxXdotoolWithX11, OnlyThePlanRunsAsCommandsOnceTheWindowIsInFront) {
  FakeProcessRunner runner;
  TypeResult result = type_with_x11({"TradingView"}, runner);
  EXPECT_TRUE(result.ok) << home_.read_log();
  // There is no search, windowactivate or focus command here: those steps went through the X11
  // functions.
  const std::vector<Argv> expected = {type_cmd("AAPL"), cmd({"key", "Return"})};
  EXPECT_EQ(runner.argvs(), expected);
  EXPECT_EQ(desktop_->focus, 0x201u);
  EXPECT_EQ(desktop_->opened, 1);
  // Every display opened must be closed again, or each dispatch would leave a connection to the X
  // server behind.
  EXPECT_EQ(desktop_->closed, 1);
}

TEST_F(LinuxXdotoolWithX11, EachFailureIsLoggedWithItsOwnLineAndNothingRuns) {
  struct Case {
    const char* name;
    std::function<void(FakeX11Desktop&)> arrange;
    std::string reason;
    std::vector<std::string> lines;
  } cases[] = {
      {"no matching window",
       [](FakeX11Desktop& d) { d.windows[0].net_wm_name = "TradingViewer"; },
       "window_not_found",
       {"xdotool found no window matching ['TradingView']"}},
      // 0x201 in decimal.
      {"the window manager refuses",
       [](FakeX11Desktop& d) { d.answer = FakeX11Desktop::Answer::refuse; },
       "focus_timeout",
       {"window 513 never became active \u2014 not typing"}},
      {"the server stops answering",
       [](FakeX11Desktop& d) { d.opening = FakeX11Desktop::Opening::times_out; },
       "window_not_found",
       {"the X display did not answer within 2000 ms", "xdotool found no window matching ['TradingView']"}},
  };
  for (const Case& row : cases) {
    // Each row changes the desktop through arrange, so it needs a new one.
    new_desktop();
    std::filesystem::remove(home_.log_path());
    row.arrange(*desktop_);
    FakeProcessRunner runner;
    TypeResult result = type_with_x11({"TradingView"}, runner);
    EXPECT_FALSE(result.ok) << "case: " << row.name;
    EXPECT_EQ(result.reason, row.reason) << "case: " << row.name;
    EXPECT_TRUE(runner.argvs().empty()) << "case: " << row.name;
    std::vector<std::string> messages;
    std::istringstream lines(home_.read_log());
    for (std::string line; std::getline(lines, line);) messages.push_back(line.substr(20));
    EXPECT_EQ(messages, row.lines) << "case: " << row.name;
  }
}

TEST_F(LinuxXdotoolWithX11, ADisplayLibX11CannotOpenLeavesTheSearchToXdotool) {
  // A refused display is the case that falls back on xdotool, unlike one that times out. The id 77
  // is not on the fake desktop, so it can only have come from the xdotool search.
  desktop_->opening = FakeX11Desktop::Opening::refused;
  FakeProcessRunner runner(searches({{"TradingView", FakeProcessRunner::exited(0, "77\n")}}));
  TypeResult result = type_with_x11({"TradingView"}, runner);
  EXPECT_TRUE(result.ok) << home_.read_log();
  std::vector<Argv> expected = {search_cmd("TradingView")};
  for (const Argv& argv : activation("77")) expected.push_back(argv);
  expected.push_back(type_cmd("AAPL"));
  expected.push_back(cmd({"key", "Return"}));
  EXPECT_EQ(runner.argvs(), expected);
}

TEST_F(LinuxXdotoolWithX11, NeitherAMissingToolNorTheFocusedWindowOpensTheDisplay) {
  FakeProcessRunner runner;
  const X11Api api = desktop_->api();
  EXPECT_TRUE(_type_linux({}, {type("AAPL")}, runner, log_, fake_clock_, Json::object(), &api).ok);
  ::setenv("PATH", "/nonexistent-folder", 1);
  EXPECT_EQ(
      _type_linux({"TradingView"}, {type("AAPL")}, runner, log_, fake_clock_, Json::object(), &api).reason,
      "xdotool_missing");
  // One count covers both calls above: the first has no title to look for, and the second stops at
  // the missing tool before it turns to the display.
  EXPECT_EQ(desktop_->opened, 0);
}

// The backend loads libX11 once, when a dispatch first has a window to find, and tells which search it uses.
TEST_F(LinuxXdotoolWithX11, TheBackendSaysWhichSearchItUsesAndLoadsLibX11Once) {
  struct Case {
    const char* name;
    bool loads;
    FakeX11Desktop::Opening opening;
    // The name that status() reports: "libx11" only when the library loads and the display opens
    // as well.
    std::string search;
    std::vector<std::string> warnings;
  } cases[] = {
      {"in-process", true, FakeX11Desktop::Opening::opens, "libx11", {}},
      {"no libX11",
       false,
       FakeX11Desktop::Opening::opens,
       "xdotool",
       {"libX11.so.6 cannot be loaded: gone \u2014 windows are found with xdotool search instead"}},
      {"the display refuses libX11",
       true,
       FakeX11Desktop::Opening::refused,
       "xdotool",
       {"libX11 cannot open display :97 \u2014 windows are found with xdotool search instead"}},
  };
  const char* display = std::getenv("DISPLAY");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> old_display = display ? std::optional<std::string>(display) : std::nullopt;
  ::setenv("DISPLAY", ":97", 1);
  for (const Case& row : cases) {
    new_desktop();
    desktop_->opening = row.opening;
    int loads = 0;
    FakeProcessRunner runner;
    // The loader is handed in, so the test can count its calls and choose between a table of
    // functions and an error text. That text becomes the first part of the warning.
    XdotoolBackend backend(runner, log_, fake_clock_, [&]() -> X11Load {
      ++loads;
      if (!row.loads) return {nullptr, "libX11.so.6 cannot be loaded: gone"};
      return {std::make_shared<const X11Api>(desktop_->api()), ""};
    });
    // The title list is empty, so this dispatch types into the focused window and has no reason to
    // load libX11.
    TypingRequest focused{{}, {}, {type("A")}, 0.0};
    backend.type(focused, Json::object());
    EXPECT_EQ(loads, 0) << "case: " << row.name << ": nothing to find yet";

    EXPECT_EQ(backend.status().window_search, row.search) << "case: " << row.name;
    EXPECT_EQ(backend.start_warnings(), row.warnings) << "case: " << row.name;
    TypingRequest request{{"TradingView"}, {}, {type("A")}, 0.0};
    backend.type(request, Json::object());
    // The status, the warnings and this dispatch have all needed the library by now, so a count of
    // 1 shows that the first result is kept, a failed load included.
    EXPECT_EQ(loads, 1) << "case: " << row.name;
    // In the other rows the window is raised by xdotool commands to the fake runner, which do not
    // move the focus of the fake desktop.
    if (row.search == "libx11") EXPECT_EQ(desktop_->focus, 0x201u) << "case: " << row.name;
  }
  // A DISPLAY that was not set before is removed and not left empty, so later tests see the
  // environment as it was.
  if (old_display) {
    ::setenv("DISPLAY", old_display->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

TEST(LinuxStartWarnings, NameWhatWouldMakeEveryDispatchFail) {
  const std::string no_display =
      "DISPLAY is not set \u2014 xdotool cannot reach an X11 desktop, so every dispatch will fail; start the "
      "connector from your desktop session (quillmere-connector --doctor checks it)";
  const std::string no_xdotool =
      "xdotool is not installed \u2014 every dispatch will fail with xdotool_missing (sudo apt install xdotool)";
  struct Row {
    const char* name;
    std::optional<std::string> display;
    bool xdotool_found;
    std::vector<std::string> warnings;
  } rows[] = {
      {"all well", ":0", true, {}},
      {"no DISPLAY", std::nullopt, true, {no_display}},
      {"no xdotool", ":0", false, {no_xdotool}},
      {"both, in order", std::nullopt, false, {no_display, no_xdotool}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(linux_start_warnings(row.display, row.xdotool_found), row.warnings) << "case: " << row.name;
  }
  // A search that falls back on xdotool is named once the display is set; without it, the line above says
  // all.
  const WindowSearch fallback{false, "libX11.so.6 cannot be loaded"};
  EXPECT_EQ(linux_start_warnings(":0", true, fallback),
            std::vector<std::string>{
                "libX11.so.6 cannot be loaded — windows are found with xdotool search instead"});
  EXPECT_EQ(linux_start_warnings(std::nullopt, true, fallback), std::vector<std::string>{no_display});
}

}  // namespace
}  // namespace quillmere::typing
