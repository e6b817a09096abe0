// The whole program as if on a Mac: the ordinary build, started with a preloaded shim under which the C
// library's uname reports "Darwin" and the five macOS library paths open the test's stand-ins (a tiny
// Objective-C runtime with Finder and TradingView running, CoreGraphics functions that note every event,
// and CoreFoundation's main run loop). osascript and open are recording stand-ins first on the search path.
// The harsher Mac: AppKit's view that changes only while the main thread turns the main run loop, and
// activation that macOS 14 refuses while `open` still brings the application forward, 50 ms later.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/process.h"
#include "support/program_parts.h"
#include "support/plan_steps.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/ws_client.h"
#include "typing/backend_choice.h"
#include "typing/macos_backend.h"
#include "typing/macos_notification.h"
#include "typing/macos_script.h"
#include "typing/macos_setup.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvChanges;
using testing_support::RunningProgram;
using testing_support::TempHome;
using Lines = std::vector<std::string>;
using Argv = std::vector<std::string>;

// A tool that notes its name, its arguments and the HOME it inherited as one record (fields split by
// 0x1F, records ended by 0x1E), using only the shell's builtins.
std::string recording_tool(const std::string& name, const fs::path& record, const std::string& extra = "") {
  return "#!/bin/sh\n"
         "printf '%s' '" + name + "' >> '" + record.string() + "'\n"
         "for argument in \"$@\"; do printf '\\037%s' \"$argument\" >> '" + record.string() + "'; done\n"
         "printf '\\037HOME=%s\\036' \"$HOME\" >> '" + record.string() + "'\n" + extra + "exit 0\n";
}

std::vector<Argv> read_records(const fs::path& record) {
  std::vector<Argv> records;
  if (!fs::exists(record)) return records;
  const std::string text = testing_support::read_file(record);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\x1e', at);
    if (end == std::string::npos) break;
    Argv fields;
    std::size_t field = at;
    for (;;) {
      const std::size_t next = text.find('\x1f', field);
      if (next == std::string::npos || next > end) {
        fields.push_back(text.substr(field, end - field));
        break;
      }
      fields.push_back(text.substr(field, next - field));
      field = next + 1;
    }
    records.push_back(fields);
    at = end + 1;
  }
  return records;
}

Lines read_lines(const fs::path& path) {
  Lines lines;
  if (!fs::exists(path)) return lines;
  const std::string text = testing_support::read_file(path);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// What the stand-in CoreGraphics notes for one key event, numbered from `id`.
void expect_key_event(Lines& lines, int& id, int key, bool down, const std::string& units) {
  const std::string event = "#" + std::to_string(id++);
  lines.push_back("create " + event + " key " + std::to_string(key) + (down ? " down" : " up"));
  if (!units.empty()) lines.push_back("unicode " + event + " " + units);
  lines.push_back("post " + event + " tap 0");
  lines.push_back("release " + event);
}

// The events of typing the text (NASDAQ:AAPL or AAPL) and pressing Return, event ids from 1.
Lines typing_events(const std::string& text = "NASDAQ:AAPL") {
  Lines lines;
  int id = 1;
  for (char c : text) {
    const int key = c == ':' ? 41 : *typing::mac_keycode(std::string(1, static_cast<char>(std::tolower(c))));
    char units[8];
    std::snprintf(units, sizeof units, "%04X", static_cast<unsigned>(c));
    expect_key_event(lines, id, key, true, units);
    expect_key_event(lines, id, key, false, units);
  }
  expect_key_event(lines, id, 36, true, "");
  expect_key_event(lines, id, 36, false, "");
  return lines;
}

Lines joined(Lines first, const Lines& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// What one tradingview dispatch asks of the stand-ins: the permission check, the activation, then the
// events of typing NASDAQ:AAPL and pressing Return.
Lines tradingview_dispatch_events() {
  return joined({"AXIsProcessTrusted", "activate TradingView options 2"}, typing_events());
}

// The keystroke script of the TradingView plan, typed only while process 4242 (the one that the stand-in
// osascript's activation names) is in front.
const std::string TRADINGVIEW_KEYS = [] {
  using namespace testing_support::plan_steps;
  return typing::macos_guarded_keys_script({type("NASDAQ:AAPL"), sleep(0.35), enter}, 4242);
}();

// osascript and System Events (in shell built-ins only: the search path holds the stand-ins alone): the
// activation names process 4242 and brings it to the front, unless
// activation is refused (then it is only asked for, as macOS may leave it); a keystroke script that
// checks the front for process 4242 fails when it is not there.
const std::string STAND_IN_SYSTEM_EVENTS =
    "case \"$2\" in\n"
    "  *'set frontmost of matched to true'*)\n"
    "    [ \"$QUILLMERE_STAND_IN_ACTIVATION\" = ignored ] || echo 4242 > \"$QUILLMERE_STAND_IN_DIR/script_front\"\n"
    "    echo 4242 ;;\n"
    "  *'first process whose unix id is 4242'*)\n"
    "    front=\n"
    "    [ -f \"$QUILLMERE_STAND_IN_DIR/script_front\" ] && read -r front < \"$QUILLMERE_STAND_IN_DIR/script_front\"\n"
    "    if [ \"$front\" != 4242 ]; then\n"
    "      echo '1520:1580: execution error: the target application is not in front (9001)' >&2\n"
    "      exit 1\n"
    "    fi ;;\n"
    "esac\n";

class MacOsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = folder_ / "bin";
    fs::create_directories(tools_);
    install("osascript", recording_tool("osascript", tool_record_, STAND_IN_SYSTEM_EVENTS));
    // `open -a NAME` brings NAME to the front of the stand-in runtime.
    install("open", recording_tool("open", tool_record_, "printf '%s\\n' \"$2\" > \"$QUILLMERE_STAND_IN_DIR/front\"\n"));
  }
  void TearDown() override { fs::remove_all(folder_); }

  void install(const std::string& name, const std::string& script) {
    testing_support::write_file(tools_ / name, script);
    fs::permissions(tools_ / name, static_cast<fs::perms>(0755));
  }

  // Puts the stand-in libraries where the shim looks for them; any of them can be left out.
  void install_libraries(bool with_core_graphics = true) {
    fs::copy_file(QUILLMERE_STAND_IN_FAKE_OBJC, folder_ / "objc.so");
    fs::copy_file(QUILLMERE_STAND_IN_FAKE_APPKIT, folder_ / "AppKit.so");
    if (with_core_graphics) fs::copy_file(QUILLMERE_STAND_IN_FAKE_CORE_GRAPHICS, folder_ / "CoreGraphics.so");
    fs::copy_file(QUILLMERE_STAND_IN_FAKE_APPLICATION_SERVICES, folder_ / "ApplicationServices.so");
    fs::copy_file(QUILLMERE_STAND_IN_FAKE_CORE_FOUNDATION, folder_ / "CoreFoundation.so");
  }

  // The harsher Mac: a frozen AppKit view between main-thread turns, activation refused, and an
  // application that comes forward 50 ms after `open` asked for it; `release` is the Darwin release.
  EnvChanges harsh_env(const std::string& release) const {
    EnvChanges changes = env();
    changes["QUILLMERE_STAND_IN_RUN_LOOP"] = "main";
    changes["QUILLMERE_STAND_IN_ACTIVATION"] = "ignored";
    changes["QUILLMERE_STAND_IN_FRONT_DELAY_MS"] = "50";
    changes["QUILLMERE_STAND_IN_RELEASE"] = release;
    return changes;
  }

  void set_running(const std::string& lines) { testing_support::write_file(folder_ / "running", lines); }

  // How often the main run loop was turned on the main thread, and on any other.
  std::pair<long, long> turns() const {
    const Lines lines = read_lines(folder_ / "turns.txt");
    const long main = std::count(lines.begin(), lines.end(), "main");
    return {main, static_cast<long>(lines.size()) - main};
  }

  EnvChanges env() const {
    return {{"HOME", home_.path().string()},
            {"QUILLMERE_CONNECTOR_PORT", std::to_string(port_)},
            {"LD_PRELOAD", std::string(QUILLMERE_STAND_IN_DARWIN_SHIM)},
            {"QUILLMERE_STAND_IN_DIR", folder_.string()},
            {"QUILLMERE_STAND_IN_EVENTS", events_.string()},
            {"PATH", tools_.string()},
            {"DISPLAY", std::nullopt},
            // An instrumented build must accept a preloaded library ahead of its runtime.
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }

  // Sends one link message over the websocket and gives the ack.
  Json link(const Json& message) {
    auto run = testing_support::run_python_client(port_, "http://localhost", {"text:" + message.dump(), "recv"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    if (run.lines.size() != 2 || run.lines[1].rfind("recv ", 0) != 0) {
      ADD_FAILURE() << "client output: " << ::testing::PrintToString(run.lines) << run.err;
      return Json();
    }
    return Json::parse(run.lines[1].substr(5));
  }

  Json self_check() {
    auto run = testing_support::run_program({"--self-check"}, env());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return Json::parse(run.out, nullptr, false);
  }

  TempHome home_;
  fs::path folder_ = testing_support::make_temp_dir("quillmere-macos");
  fs::path tools_;
  fs::path events_ = folder_ / "events.txt";
  fs::path tool_record_ = folder_ / "tools.txt";
  int port_ = testing_support::free_port();
};

const Json TRADINGVIEW_LINK = {{"type", "link"},      {"symbol", "aapl"},        {"target", "tradingview"},
                               {"channel", "red"},    {"exchange", "nasdaq"}};

TEST_F(MacOsEndToEnd, EventBackendTypesIntoTheActivatedApplication) {
  install_libraries();
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const Json ack = link(TRADINGVIEW_LINK);
  EXPECT_EQ(ack["type"], "ack");
  EXPECT_EQ(ack["symbol"], "AAPL");
  EXPECT_EQ(ack["ok"], true) << ack.dump();
  EXPECT_EQ(ack["method"], "macOS CGEvent");

  EXPECT_EQ(read_lines(events_), tradingview_dispatch_events());
  EXPECT_TRUE(read_records(tool_record_).empty()) << "neither osascript nor open ran";
  program.stop(SIGINT);
}

TEST_F(MacOsEndToEnd, OpenBringsTheApplicationToTheFrontWhenActivationDoesNot) {
  install_libraries();
  EnvChanges changes = env();
  changes["QUILLMERE_STAND_IN_ACTIVATION"] = "ignored";
  RunningProgram program({}, changes);
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const Json ack = link(TRADINGVIEW_LINK);
  EXPECT_EQ(ack["ok"], true) << ack.dump();
  EXPECT_EQ(ack["method"], "macOS CGEvent");
  EXPECT_EQ(read_records(tool_record_),
            (std::vector<Argv>{{"open", "-a", "TradingView", "HOME=" + home_.path().string()}}));
  EXPECT_EQ(read_lines(events_), tradingview_dispatch_events());
  program.stop(SIGINT);
}

TEST_F(MacOsEndToEnd, ScriptBackendWhenTheSettingsAskForIt) {
  install_libraries();
  home_.write_config(R"({"macos_backend": "AppleScript"})");
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const Json ack = link(TRADINGVIEW_LINK);
  EXPECT_EQ(ack["ok"], true) << ack.dump();
  EXPECT_EQ(ack["method"], "macOS AppleScript");
  const std::string home = "HOME=" + home_.path().string();
  EXPECT_EQ(read_records(tool_record_),
            (std::vector<Argv>{{"osascript", "-e", typing::macos_activate_script({"TradingView"}), home},
                               {"osascript", "-e", TRADINGVIEW_KEYS, home}}));
  EXPECT_TRUE(read_lines(events_).empty()) << "no keyboard event was created";
  program.stop(SIGINT);
}

TEST_F(MacOsEndToEnd, ScriptBackendTypesNothingWhenMacOsLeavesAnotherApplicationInFront) {
  install_libraries();
  home_.write_config(R"({"macos_backend": "applescript"})");
  EnvChanges changes = env();
  changes["QUILLMERE_STAND_IN_ACTIVATION"] = "ignored";
  RunningProgram program({}, changes);
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const Json ack = link(TRADINGVIEW_LINK);
  EXPECT_EQ(ack["ok"], false) << ack.dump();
  EXPECT_EQ(ack["error"], "focus_timeout");
  EXPECT_EQ(read_records(tool_record_).size(), 2u) << "the keystroke script ran and refused";
  EXPECT_TRUE(program.wait_for_output(
      "macOS keystroke failed: 1520:1580: execution error: the target application is not in front (9001)"))
      << program.output();
  program.stop(SIGINT);
}

TEST_F(MacOsEndToEnd, ScriptBackendWhileTheEventBackendCannotLoadThenTheEventBackend) {
  install_libraries(/*with_core_graphics=*/false);
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const Json ack = link(TRADINGVIEW_LINK);
  EXPECT_EQ(ack["ok"], true) << ack.dump();
  EXPECT_EQ(ack["method"], "macOS AppleScript");
  const auto records = read_records(tool_record_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], (Argv{"osascript", "-e", TRADINGVIEW_KEYS, "HOME=" + home_.path().string()}));
  EXPECT_TRUE(read_lines(events_).empty());

  // The load is tried afresh at the next dispatch: now it succeeds.
  fs::copy_file(QUILLMERE_STAND_IN_FAKE_CORE_GRAPHICS, folder_ / "CoreGraphics.so");
  const Json second = link(TRADINGVIEW_LINK);
  EXPECT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(second["method"], "macOS CGEvent");
  EXPECT_EQ(read_records(tool_record_).size(), 2u) << "no further osascript run";
  EXPECT_EQ(read_lines(events_), tradingview_dispatch_events());
  program.stop(SIGINT);
}

TEST_F(MacOsEndToEnd, SelfCheckReportsTheMacOsBackend) {
  install_libraries();
  home_.write_config(R"({"macos_backend": "applescript"})");
  const Json report = self_check();
  EXPECT_EQ(report["os"], "Darwin");
  EXPECT_EQ(report["typing_backend"], "macos-cgevent") << "the setting plays no part in the report";
  EXPECT_EQ(report["typing_ready"], true);

  fs::remove(folder_ / "CoreGraphics.so");
  const Json without = self_check();
  EXPECT_EQ(without["os"], "Darwin");
  EXPECT_EQ(without["typing_backend"], "macos-applescript");
  EXPECT_EQ(without["typing_ready"], true);
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST_F(MacOsEndToEnd, OnTheHarsherMacTheServerFindsALaterApplicationAndTypesWhenItComesForward) {
  struct Case {
    const char* release;
    Lines activation;  // what the stand-in runtime notes before the typing events
  };
  // Before macOS 14 activation comes first and is refused; `open` then brings the target. From macOS 14
  // on, `open` comes first and activation is never needed.
  const Case cases[] = {
      {"22.6.0", {"AXIsProcessTrusted", "activate TradingView options 2"}},
      {"23.1.0", {"AXIsProcessTrusted"}},
  };
  for (const Case& row : cases) {
    fs::remove(events_);
    fs::remove(tool_record_);
    fs::remove(folder_ / "turns.txt");
    fs::remove(folder_ / "front");
    if (!fs::exists(folder_ / "objc.so")) install_libraries();
    set_running("Finder\n");
    RunningProgram program({}, harsh_env(row.release));
    ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

    // The first look at the applications: TradingView is not running yet.
    const Json before = link(TRADINGVIEW_LINK);
    EXPECT_EQ(before["ok"], false) << "case: " << row.release << ": " << before.dump();
    EXPECT_EQ(before["error"], "window_not_found") << "case: " << row.release;

    set_running("Finder\nTradingView\n");
    const Json ack = link(TRADINGVIEW_LINK);
    EXPECT_EQ(ack["ok"], true) << "case: " << row.release << ": " << ack.dump() << program.output();
    EXPECT_EQ(ack["method"], "macOS CGEvent") << "case: " << row.release;
    EXPECT_EQ(read_lines(events_), joined(joined({"AXIsProcessTrusted"}, row.activation), typing_events()))
        << "case: " << row.release;
    EXPECT_EQ(read_records(tool_record_),
              (std::vector<Argv>{{"open", "-a", "TradingView", "HOME=" + home_.path().string()}}))
        << "case: " << row.release;
    const auto [main_turns, other_turns] = turns();
    EXPECT_GT(main_turns, 0) << "case: " << row.release;
    EXPECT_EQ(other_turns, 0) << "case: " << row.release << ": only the main thread turns the main run loop";

    const auto stopped = program.stop(SIGINT);
    EXPECT_EQ(stopped.exit_status, 0) << "case: " << row.release;
    EXPECT_NE(program.output().find(" stopped\n"), std::string::npos) << "case: " << row.release;
  }
}

TEST_F(MacOsEndToEnd, OnTheHarsherMacALinkTypesOnceItsApplicationComesForward) {
  install_libraries();
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  const auto run = testing_support::run_program({"quillmere://link/AAPL?channel=red"}, harsh_env("23.1.0"));
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("protocol dispatch: AAPL -> tradingview OK"), std::string::npos) << run.out;
  EXPECT_EQ(read_lines(events_), joined({"AXIsProcessTrusted"}, typing_events("AAPL")));
  EXPECT_EQ(read_records(tool_record_),
            (std::vector<Argv>{{"open", "-a", "TradingView", "HOME=" + home_.path().string()}}));
  const auto [main_turns, other_turns] = turns();
  EXPECT_GT(main_turns, 0) << "the wait for the front turns the main run loop between its polls";
  EXPECT_EQ(other_turns, 0);
}

// The user brings the browser forward while the link's plan pauses after the symbol: Return must not
// follow it there, also where the front is seen only as the main run loop turns.
TEST_F(MacOsEndToEnd, OnTheHarsherMacALinkStopsWhenTheUserBringsAnotherApplicationForwardMidPlan) {
  install_libraries();
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  // `open` brings the application; once the first key is posted, the browser comes forward (a bounded
  // watch of at most 5 s).
  install("open", recording_tool("open", tool_record_,
                                 "printf '%s\\n' \"$2\" > \"$QUILLMERE_STAND_IN_DIR/front\"\n"
                                 "( n=0; while [ $n -lt 500 ] && ! /bin/grep -q '^post ' \"$QUILLMERE_STAND_IN_EVENTS\" "
                                 "2>/dev/null; do n=$((n + 1)); /bin/sleep 0.01; done\n"
                                 "  printf 'Google Chrome\\n' > \"$QUILLMERE_STAND_IN_DIR/front\" ) "
                                 "</dev/null >/dev/null 2>&1 &\n"));
  set_running("Finder\nTradingView\nGoogle Chrome\n");
  const auto run = testing_support::run_program({"quillmere://link/AAPL?channel=red"}, harsh_env("23.1.0"));
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("'TradingView' is no longer frontmost \u2014 not typing"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("protocol dispatch: AAPL -> tradingview FAILED"), std::string::npos) << run.out;
  const Lines events = read_lines(events_);
  EXPECT_NE(std::find(events.begin(), events.end(), "post #1 tap 0"), events.end()) << "the symbol was typed";
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& event) { return event.find(" key 36 ") != std::string::npos; }),
            0)
      << "no Return into the browser";
}

TEST_F(MacOsEndToEnd, CtrlCAndTermStopTheServerWhileTheMainThreadTurnsTheRunLoop) {
  install_libraries();
  for (int signal_number : {SIGINT, SIGTERM}) {
    fs::remove(folder_ / "turns.txt");
    RunningProgram program({}, env());
    ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
    EXPECT_NE(program.output().find("is RUNNING. Keep this window open."), std::string::npos) << program.output();
    // The main thread is in the run loop now, and the accept loop on its own thread.
    for (int i = 0; i < 100 && turns().first == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(turns().first, 0);
    const auto stopped = program.stop(signal_number, std::chrono::seconds(5));
    EXPECT_EQ(stopped.exit_status, 0) << "case: " << signal_number << program.output();
    EXPECT_NE(program.output().find(" stopped\n"), std::string::npos) << "case: " << signal_number;
  }
}

TEST_F(MacOsEndToEnd, WithoutAccessibilityMacOsIsAskedToShowItsDialogOncePerProcess) {
  install_libraries();
  EnvChanges changes = env();
  changes["QUILLMERE_STAND_IN_TRUSTED"] = "no";
  RunningProgram program({}, changes);
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  for (int i = 0; i < 2; ++i) {
    const Json ack = link(TRADINGVIEW_LINK);
    EXPECT_EQ(ack["ok"], false) << ack.dump();
    EXPECT_EQ(ack["error"], "accessibility_denied");
  }
  EXPECT_EQ(read_lines(events_), (Lines{"AXIsProcessTrusted",
                                        "AXIsProcessTrustedWithOptions {AXTrustedCheckOptionPrompt: true}",
                                        "CFRelease {AXTrustedCheckOptionPrompt: true}", "AXIsProcessTrusted"}));
  program.stop(SIGINT);
  const std::string line = "Accessibility is not granted to this app \u2014 not typing "
                           "(System Settings > Privacy & Security > Accessibility)";
  const std::string out = program.output();
  EXPECT_NE(out.find(line), std::string::npos);
  EXPECT_NE(out.find(line, out.find(line) + 1), std::string::npos) << "the line at every dispatch";
}

TEST_F(MacOsEndToEnd, SelfCheckNamesLibSystemsVersionAsTheRuntime) {
  install_libraries();
  const Json report = self_check();
  EXPECT_EQ(report["os"], "Darwin");
  EXPECT_EQ(report["runtime"], "1345.100.2");
}

// The doctor's checklist, one line each.
Lines doctor_lines(const testing_support::ProgramRun& run) {
  Lines lines;
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool has_line(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(MacOsEndToEnd, DoctorChecksThePermissionsAndTheRoutedApplications) {
  install_libraries();
  home_.write_config(R"({"channel_routing": {"default": "das", "red": "tradingview"}})");
  const std::string config = home_.config_path().string();
  const std::string CHECK = "\u2713 ";
  const std::string CROSS = "\u2717 ";

  const auto run = testing_support::run_program({"--doctor"}, env());
  const Lines lines = doctor_lines(run);
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_TRUE(has_line(lines, CHECK + "Accessibility is granted: the connector may post keystrokes")) << run.out;
  EXPECT_TRUE(has_line(lines, CHECK + "links on channel red go to tradingview: its application 'TradingView' is running"))
      << run.out;
  EXPECT_TRUE(has_line(lines, CROSS + "links on channel default go to das: no running application matches ['DAS'] "
                                      "\u2014 fix: start the trading application, or set \"das\" in \"window_titles\" of " +
                                      config + " to a word of its application name (as its menu bar shows it); if "
                                      "you do not use DAS Trader, set \"default\" to \"off\" in \"channel_routing\" of " +
                                      config))
      << run.out;
  EXPECT_EQ(run.out.find("xdotool"), std::string::npos) << "no Linux checks on a Mac";
  EXPECT_TRUE(read_records(tool_record_).empty()) << "the event route asks nothing of System Events";

  EnvChanges untrusted = env();
  untrusted["QUILLMERE_STAND_IN_TRUSTED"] = "no";
  const auto refused = testing_support::run_program({"--doctor"}, untrusted);
  EXPECT_NE(refused.out.find(CROSS + "Accessibility is not granted, so nothing can be typed"), std::string::npos)
      << refused.out;

  // The AppleScript route: System Events refuses the connector.
  home_.write_config(R"({"macos_backend": "applescript", "channel_routing": {"default": "off", "red": "tradingview"}})");
  install("osascript", recording_tool("osascript", tool_record_,
                                      "echo 'execution error: Not authorized to send Apple events to System Events. "
                                      "(-1743)' >&2\nexit 1\n"));
  const auto scripted = testing_support::run_program({"--doctor"}, env());
  const Lines scripted_lines = doctor_lines(scripted);
  EXPECT_EQ(scripted.exit_status, 1);
  EXPECT_TRUE(has_line(scripted_lines, CROSS + "Accessibility was not checked: System Events cannot be asked "
                                               "\u2014 fix: see the Automation line below"))
      << scripted.out;
  EXPECT_NE(scripted.out.find(CROSS + "Automation is off: the connector may not control System Events"),
            std::string::npos)
      << scripted.out;
  EXPECT_NE(scripted.out.find("fix: System Settings > Privacy & Security > Automation > "), std::string::npos);
  const auto records = read_records(tool_record_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][2], typing::PERMISSIONS_PROBE_SCRIPT);
}

// Sets the search path of this test process for as long as it lives.
class SearchPath {
 public:
  explicit SearchPath(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~SearchPath() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  SearchPath(const SearchPath&) = delete;
  SearchPath& operator=(const SearchPath&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST_F(MacOsEndToEnd, AFailedLinkBecomesANotificationThroughOsascriptWithinItsBound) {
  testing_support::RecordingLog log;
  const auto backend =
      typing::typing_backend_for("Darwin", {common::system_process_runner(), log, common::steady_clock()});
  const std::string message = "AAPL -> tradingview FAILED: 'TradingView' never became frontmost \" & "
                              "do shell script \"touch pwned\" & \"";
  {
    const SearchPath path(tools_.string());
    backend->show_link_failure(message);
  }
  const auto records = read_records(tool_record_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Argv{"osascript", "-e", "on run argv", "-e",
                              "display notification (item -1 of argv) with title \"Quillmere Connector\"", "-e",
                              "end run", "--", message, "HOME=" + home_.path().string()}));

  // An osascript that never ends is ended at the bound.
  install("osascript", "#!/bin/sh\necho started > '" + (folder_ / "hanging").string() + "'\nexec /bin/sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  {
    const SearchPath path(tools_.string());
    backend->show_link_failure("x");
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(fs::exists(folder_ / "hanging"));
  EXPECT_GE(took, typing::NOTIFICATION_LIMIT) << "it ran until the bound";
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace quillmere
