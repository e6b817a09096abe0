// The whole program as if on a Mac: the ordinary build, started with a preloaded shim under which the C
// library's uname reports "Darwin" and the four macOS library paths open the test's stand-ins (a tiny
// Objective-C runtime with Finder and TradingView running, and CoreGraphics functions that note every
// event). osascript and open are recording stand-ins first on the search path.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/ws_client.h"
#include "typing/macos_script.h"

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

// What one tradingview dispatch asks of the stand-ins: the permission check, the activation, then the
// events of typing NASDAQ:AAPL and pressing Return.
Lines tradingview_dispatch_events() {
  Lines lines = {"AXIsProcessTrusted", "activate TradingView options 2"};
  int id = 1;
  const std::string text = "NASDAQ:AAPL";
  const int keys[] = {45, 0, 1, 2, 0, 12, 41, 0, 0, 35, 37};
  for (std::size_t i = 0; i < text.size(); ++i) {
    char units[8];
    std::snprintf(units, sizeof units, "%04X", static_cast<unsigned>(text[i]));
    expect_key_event(lines, id, keys[i], true, units);
    expect_key_event(lines, id, keys[i], false, units);
  }
  expect_key_event(lines, id, 36, true, "");
  expect_key_event(lines, id, 36, false, "");
  return lines;
}

const std::string TRADINGVIEW_KEYS =
    "tell application \"System Events\"\n"
    "  keystroke \"NASDAQ:AAPL\"\n"
    "  delay 0.350\n"
    "  key code 36\n"
    "end tell";

class MacOsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = folder_ / "bin";
    fs::create_directories(tools_);
    install("osascript", recording_tool("osascript", tool_record_));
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
