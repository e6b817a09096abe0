#include "typing/linux_xdotool.h"
#include "typing/linux_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_process_runner.h"
#include "support/plan_steps.h"
#include "support/temp_home.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using dispatch::KeystrokePlan;
using dispatch::PlanStep;
using testing_support::FakeProcessRunner;
using Argv = std::vector<std::string>;

using namespace testing_support::plan_steps;

// The answer a search gives for one alternative, by its escaped pattern; everything else exits 0.
FakeProcessRunner::Script searches(std::vector<std::pair<std::string, common::ProcessResult>> answers) {
  return [answers](const Argv& argv) {
    if (argv.size() == 4 && argv[1] == "search") {
      for (const auto& [pattern, result] : answers) {
        if (argv[3] == pattern) return result;
      }
      return FakeProcessRunner::exited(1);
    }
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
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", ("/nonexistent-folder:" + tools_.string()).c_str(), 1);
  }
  void TearDown() override {
    if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
    fs::remove_all(tools_);
  }

  Argv cmd(std::initializer_list<std::string> arguments) const {
    Argv argv{xdotool_};
    argv.insert(argv.end(), arguments);
    return argv;
  }
  Argv type_cmd(const std::string& text) const { return cmd({"type", "--clearmodifiers", "--delay", "12", text}); }

  testing_support::TempHome home_;
  settings::FileLog log_{home_.log_path().string(), "\n"};
  const common::Clock& clock_ = common::steady_clock();
  fs::path tools_;
  std::string xdotool_;
  std::optional<std::string> old_path_;
};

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

TEST_F(LinuxXdotool, SearchesActivatesAndRunsThePlanWithTheToolFoundOnThePath) {
  FakeProcessRunner runner(searches({{"TradingView", FakeProcessRunner::exited(0, "4194307\n4194320\n")}}));
  TypeResult result = _type_linux({"TradingView"}, {type("NASDAQ:AAPL"), sleep(0.2), enter}, runner, log_, clock_);

  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.reason, "");
  const std::vector<Argv> expected = {
      cmd({"search", "--name", "TradingView"}),
      cmd({"windowactivate", "--sync", "4194307"}),
      type_cmd("NASDAQ:AAPL"),
      cmd({"key", "Return"}),
  };
  EXPECT_EQ(runner.argvs(), expected);
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 4u);
  // The plan's sleep lies between typing and Return.
  EXPECT_GE(calls[3].at - calls[2].at, 200ms);
}

TEST_F(LinuxXdotool, EveryCommandHasATimeLimitThatForTypingGrowsWithTheText) {
  FakeProcessRunner runner(searches({{"TradingView", FakeProcessRunner::exited(0, "7")}}));
  _type_linux({"TradingView"}, {escape, select_all, type("A"), type("APL\u00e9"), enter}, runner, log_, clock_);
  auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 7u);
  for (const auto& call : calls) ASSERT_TRUE(call.limit.has_value()) << call.argv[1];
  for (int i : {0, 1, 2, 3, 6}) EXPECT_EQ(*calls[i].limit, 3000ms) << calls[i].argv[1];
  // A few seconds plus 50 ms per character (é counts once).
  EXPECT_EQ(*calls[4].limit, 2050ms);
  EXPECT_EQ(*calls[5].limit, 2200ms);
}

TEST_F(LinuxXdotool, RunsEveryKindOfStepInOrder) {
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
  FakeProcessRunner runner(searches({
      {"Fidelity\\ Trader\\+", FakeProcessRunner::exited(1, "  \n")},
      {"Trader\\+", FakeProcessRunner::exited(0, "\t 111 \n222\n")},
      {"Active\\ Trader\\ Pro", FakeProcessRunner::exited(0, "333\n")},
  }));
  TypeResult result =
      _type_linux({"Fidelity Trader+", "Trader+", "Active Trader Pro"}, {select_all, type("AAPL"), enter}, runner, log_, clock_);

  EXPECT_TRUE(result.ok);
  const std::vector<Argv> expected = {
      cmd({"search", "--name", "Fidelity\\ Trader\\+"}),
      cmd({"search", "--name", "Trader\\+"}),
      cmd({"windowactivate", "--sync", "111"}),
      cmd({"key", "--clearmodifiers", "ctrl+a"}),
      type_cmd("AAPL"),
      cmd({"key", "Return"}),
  };
  EXPECT_EQ(runner.argvs(), expected);
}

TEST_F(LinuxXdotool, NoWindowFoundIsLoggedWithTheAlternativesAndNothingIsTyped) {
  FakeProcessRunner runner(searches({}));
  TypeResult result =
      _type_linux({"Fidelity Trader+", "Trader+", "Active Trader Pro"}, {type("AAPL"), enter}, runner, log_, clock_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "window_not_found");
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
    std::filesystem::remove(home_.log_path());
    FakeProcessRunner runner(searches(row.answers));
    TypeResult result = _type_linux({"TradingView", "Trading"}, {type("AAPL")}, runner, log_, clock_);
    EXPECT_EQ(result.ok, row.found) << "case: " << row.name;
    std::vector<std::string> messages;  // the log's lines without their time stamps
    std::istringstream lines(home_.read_log());
    for (std::string line; std::getline(lines, line);) messages.push_back(line.substr(20));
    const std::string no_window = "xdotool found no window matching ['TradingView', 'Trading']";
    const auto cause = std::find(messages.begin(), messages.end(), row.cause);
    if (row.cause.empty()) {
      for (const auto& message : messages) EXPECT_EQ(message.find("search failed"), std::string::npos) << row.name;
    } else {
      ASSERT_NE(cause, messages.end()) << "case: " << row.name << "\n" << home_.read_log();
      ASSERT_NE(cause + 1, messages.end()) << "case: " << row.name;
      EXPECT_EQ(*(cause + 1), no_window) << "case: " << row.name;
    }
    EXPECT_EQ(std::find(messages.begin(), messages.end(), no_window) != messages.end(), !row.found) << row.name;
  }
}

TEST_F(LinuxXdotool, ASearchThatRunsOutOfTimeFindsNothing) {
  FakeProcessRunner runner(searches({
      {"DAS", FakeProcessRunner::timed_out("555\n")},
      {"DAS\\ Trader", FakeProcessRunner::exited(0, "666\n")},
  }));
  TypeResult result = _type_linux({"DAS", "DAS Trader"}, {type("AAPL")}, runner, log_, clock_);
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(runner.argvs().size(), 4u);
  EXPECT_EQ(runner.argvs()[2], cmd({"windowactivate", "--sync", "666"}));
}

TEST_F(LinuxXdotool, AFailedTypeStopsThePlanBeforeTheRestOfASplitSymbolAndItsEnter) {
  FakeProcessRunner runner([](const Argv& argv) {
    if (argv[1] == "search") return FakeProcessRunner::exited(0, "42\n");
    if (argv[1] == "type") return FakeProcessRunner::exited(1, "", "  Error: \xff cannot type\n\n");
    return FakeProcessRunner::exited(0);
  });
  TypeResult result = _type_linux({"Webull"}, {escape, sleep(0.08), type("A"), sleep(0.15), type("APL"), sleep(0.3), enter},
                                  runner, log_, clock_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "typing_failed");
  const std::vector<Argv> expected = {
      cmd({"search", "--name", "Webull"}),
      cmd({"windowactivate", "--sync", "42"}),
      cmd({"key", "Escape"}),
      type_cmd("A"),
  };
  EXPECT_EQ(runner.argvs(), expected);
  EXPECT_NE(home_.read_log().find(" xdotool type failed: Error: \ufffd cannot type\n"), std::string::npos)
      << home_.read_log();
}

TEST_F(LinuxXdotool, AFloodOnStandardErrorBecomesOneShortLogLine) {
  std::string flood(10 * 1024 * 1024, 'e');
  flood.replace(100, 37, "\n2024-01-01 00:00:00 forged log line\n");
  FakeProcessRunner runner([&flood](const Argv& argv) {
    if (argv[1] == "type") return FakeProcessRunner::exited(1, "", flood);
    return FakeProcessRunner::exited(0);
  });
  EXPECT_FALSE(_type_linux({}, {type("AAPL"), enter}, runner, log_, clock_).ok);
  const std::string log = home_.read_log();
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
  EXPECT_NE(home_.read_log().find(" xdotool type failed: timed out after 2200 ms\n"), std::string::npos)
      << home_.read_log();
}

TEST_F(LinuxXdotool, FailedOrTimedOutActivationAndKeysDoNotStopThePlan) {
  for (bool time_out : {false, true}) {
    FakeProcessRunner runner([time_out](const Argv& argv) {
      if (argv[1] == "search") return FakeProcessRunner::exited(0, "9\n");
      if (argv[1] == "windowactivate" || argv[1] == "key") {
        return time_out ? FakeProcessRunner::timed_out() : FakeProcessRunner::exited(1, "", "XGetWindowProperty failed");
      }
      return FakeProcessRunner::exited(0);
    });
    TypeResult result = _type_linux({"TradingView"}, {escape, select_all, type("AAPL"), enter}, runner, log_, clock_);

    EXPECT_TRUE(result.ok) << "timed out: " << time_out;
    EXPECT_EQ(result.reason, "") << "timed out: " << time_out;
    EXPECT_EQ(runner.argvs().size(), 6u) << "timed out: " << time_out;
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
  FakeProcessRunner runner;
  TypeResult result = _type_linux({"TradingView"}, {type("AAPL"), enter}, runner, log_, clock_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "xdotool_missing");
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_NE(home_.read_log().find(" xdotool is not installed (sudo apt install xdotool) -- not typing\n"),
            std::string::npos)
      << home_.read_log();
}

TEST_F(LinuxXdotool, AToolThatCannotBeStartedRaisesWithTheRunnersError) {
  for (const char* failing : {"search", "type", "key"}) {
    FakeProcessRunner runner([failing](const Argv& argv) {
      if (argv[1] == failing) return FakeProcessRunner::not_started("Permission denied");
      return FakeProcessRunner::exited(0, argv[1] == "search" ? "1" : "");
    });
    try {
      _type_linux({"TradingView"}, {type("AAPL"), enter}, runner, log_, clock_);
      ADD_FAILURE() << "no error for a " << failing << " that cannot start";
    } catch (const BackendError& error) {
      EXPECT_STREQ(error.what(), "Permission denied") << failing;
    }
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
}

}  // namespace
}  // namespace quillmere::typing
