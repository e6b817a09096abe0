// --doctor against a real X desktop (Xvfb, openbox, terminal windows) and real xdotool: each check is
// made to fail by the real cause a user would meet, and must name it and its fix.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/program_run.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvChanges;
using testing_support::run_program;
using testing_support::XSession;

// Runs the built program with --doctor on a live X desktop and compares the checklist it prints
// with the lines each situation calls for. The fixture holds a home folder, a port and an X
// session; env() turns them into environment variables, doctor() runs the program with them, and
// Checklist splits the output into passed and failed lines. A test must call start_session()
// before env(), or the program is run without a DISPLAY. The table test shares one session, home
// and port among its rows, so its loop puts the settings and surroundings back for each row.
const std::string CHECK = "\u2713 ";
const std::string CROSS = "\u2717 ";

// The checklist's lines, and the ones that failed.
struct Checklist {
  // Stays -1 until a run fills it in, so an unfilled list matches neither 0 (all passed) nor 1
  // (some check failed).
  int exit_status = -1;
  std::vector<std::string> lines;
  // The output as printed, before splitting; the assertions stream it so that a failure shows the
  // whole checklist.
  std::string out;

  std::vector<std::string> failures() const {
    std::vector<std::string> failed;
    for (const auto& line : lines) {
      // Only a cross at the very start marks a failure, so the closing summary "1 check failed."
      // is not counted as one.
      if (line.starts_with(CROSS)) failed.push_back(line);
    }
    return failed;
  }
  // Compares only the start of a line, so an expected text can stop before a part that varies,
  // such as a version or the wording of a fix.
  bool has_line_starting(const std::string& start) const {
    for (const auto& line : lines) {
      if (line.starts_with(start)) return true;
    }
    return false;
  }
};

class DoctorOnX11 : public ::testing::Test {
 protected:
  // A skip raised here also keeps the test body from running, so the tests need no check of their
  // own for a usable X setup.
  void SetUp() override {
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
  }

  // Called by each test rather than by SetUp because the choice of window manager differs. A
  // second call would end the earlier session before starting the new one.
  void start_session(XSession::WindowManager window_manager = XSession::WindowManager::openbox) {
    session_.emplace(window_manager);
  }

  EnvChanges env() const {
    // The temporary HOME is where the program looks for its settings and log, which keeps the
    // tester's own files out of the run.
    return {{"HOME", home_.path().string()},
            {"DISPLAY", session_ ? std::optional<std::string>(session_->display()) : std::nullopt},
            {"QUILLMERE_CONNECTOR_PORT", std::to_string(port_)}};
  }

  // Uses exactly the changes it is given and does not add env() itself, so a caller can alter or
  // remove single variables first.
  Checklist doctor(const EnvChanges& changes) const {
    const auto run = run_program({"--doctor"}, changes);
    Checklist list{run.exit_status, {}, run.out};
    std::istringstream lines(run.out);
    // getline yields no extra entry for the final newline: "a\nb\n" gives two lines. That is why
    // lines.back() is the summary and the line counts can be compared.
    for (std::string line; std::getline(lines, line);) list.lines.push_back(line);
    return list;
  }

  // Routes red to TradingView and the default channel to the focused window.
  static constexpr const char* ROUTED = R"({"channel_routing": {"default": "generic", "red": "tradingview"}})";

  testing_support::TempHome home_;
  // Picked once per test and only found free, not held, so the doctor can report it as free until
  // a row occupies it on purpose.
  int port_ = testing_support::free_port();
  std::optional<XSession> session_;
};

// The healthy baseline: each line is pinned in its order, so a check that is added, dropped or
// moved shows up here.
TEST_F(DoctorOnX11, AllPassWhenTheRoutedWindowIsOpenAndChangesNothing) {
  start_session();
  home_.write_config(ROUTED);
  session_->open_recording_window("AAPL 187.20 - TradingView");

  const Checklist list = doctor(env());

  EXPECT_EQ(list.exit_status, 0) << list.out;
  EXPECT_EQ(list.failures(), std::vector<std::string>{}) << list.out;
  // These are line starts, not whole lines: "xdotool version " leaves the number open, since it
  // depends on the machine.
  const std::vector<std::string> expected = {
      CHECK + "settings file " + home_.config_path().string() + " is readable",
      CHECK + "port " + std::to_string(port_) + " on 127.0.0.1 is free for the link server",
      CHECK + "display " + session_->display() + " is reachable (1280x800)",
      CHECK + "a window manager is running",
      CHECK + "xdotool version ",
      CHECK + "windows are found and brought to the front through libX11.so.6, inside the connector",
      CHECK + "links on channel default go to generic, which types into whichever window has the focus",
      CHECK + "links on channel red go to tradingview: its window 'AAPL 187.20 - TradingView' is open",
      "All checks passed.",
  };
  // Must be an ASSERT: the loop below indexes list.lines up to expected.size() and would read past
  // the end of a shorter list.
  ASSERT_EQ(list.lines.size(), expected.size()) << list.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(list.lines[i].starts_with(expected[i])) << "line " << i << ": " << list.lines[i];
  }
  // An existing settings file must come back with the same text, with no defaults merged in and no
  // reformatting.
  EXPECT_EQ(home_.read_config(), ROUTED);
  EXPECT_FALSE(fs::exists(home_.log_path())) << "the doctor writes no log line";
}

TEST_F(DoctorOnX11, AClosedTargetWindowFailsItsChannelWithTheFix) {
  start_session();
  home_.write_config(ROUTED);
  // An unrelated window is open, so the search has a title to look at and reject rather than an
  // empty desktop.
  session_->open_recording_window("Notes");

  const Checklist list = doctor(env());

  EXPECT_EQ(list.exit_status, 1) << list.out;
  // Compared as a whole line, fix included. It is the only failure because the default channel
  // goes to generic, which needs no particular window.
  EXPECT_EQ(list.failures(),
            std::vector<std::string>{CROSS + "links on channel red go to tradingview: no window matching "
                                             "['TradingView'] is open \u2014 fix: start the trading application, "
                                             "or set \"tradingview\" in \"window_titles\" of " +
                                     home_.config_path().string() + " to a part of its window title"})
      << list.out;
  EXPECT_EQ(list.lines.back(), "1 check failed.");
}

// Without a window manager the connector raises and focuses the window itself (inside the process);
// xdotool alone cannot, so there the row fails.
TEST_F(DoctorOnX11, NoWindowManagerIsNamedAndFailsOnlyWhereXdotoolMustRaiseTheWindow) {
  start_session(XSession::WindowManager::none);
  home_.write_config(ROUTED);
  session_->open_recording_window("TradingView");

  const Checklist list = doctor(env());
  EXPECT_EQ(list.exit_status, 0) << list.out;
  EXPECT_TRUE(list.has_line_starting(CHECK + "no window manager answers on display " + session_->display() +
                                     "; the connector raises and focuses the trading window itself"))
      << list.out;
  EXPECT_TRUE(list.has_line_starting(CHECK + "links on channel red go to tradingview: its window 'TradingView'"))
      << list.out;

  EnvChanges without_libx11 = env();
  // The shim makes dlopen of libX11 return null inside the program, which then falls back to
  // xdotool; that turns the same missing window manager from a passed line into a failed one.
  without_libx11["LD_PRELOAD"] = std::string(QUILLMERE_HIDE_LIBX11);
  const Checklist by_tool = doctor(without_libx11);
  EXPECT_EQ(by_tool.exit_status, 1) << by_tool.out;
  // Guards the [0] below, and shows that the red channel still passes: xdotool can find the window
  // even though raising it needs a window manager.
  ASSERT_EQ(by_tool.failures().size(), 1u) << by_tool.out;
  EXPECT_TRUE(by_tool.failures()[0].starts_with(CROSS + "no window manager answers on display " +
                                                session_->display() + " \u2014 fix: "))
      << by_tool.out;
}

// One cause per row, each in an otherwise healthy desktop; the row's lines must appear and be the only
// failures.
TEST_F(DoctorOnX11, EachCauseIsNamedWithItsFix) {
  start_session();
  session_->open_recording_window("TradingView");
  const std::string config = home_.config_path().string();
  // An empty folder that serves as the whole PATH in one row, so no xdotool can be found there.
  const fs::path no_tools = home_.path() / "no-tools";
  fs::create_directory(no_tools);
  // Listens for the whole test, because the connections it took are checked after the last row.
  testing_support::TcpListener das_listener;
  const int das_port = das_listener.port();
  const int closed_port = testing_support::free_port();

  struct Row {
    const char* name;
    std::string settings;   // empty: no settings file
    // Laid over env() for this row: a value replaces or adds a variable, nullopt removes it.
    EnvChanges changes;
    std::function<std::shared_ptr<void>()> arrange;  // what stands around the run, kept until it ends
    std::vector<std::string> lines;  // lines that must be there (their start)
    std::optional<std::size_t> failures;  // how many checks fail; nothing: not counted
  };
  const std::string port = std::to_string(port_);
  const auto nothing = [] { return std::shared_ptr<void>(); };
  // Counts cover all failed lines, not only those listed. Without DISPLAY, the display, window
  // manager and red channel lines fail, which makes 3; xdotool is still found, and generic needs
  // no window. The unserved display number is derived from the port: 41234 gives 59000 + 234, so
  // :59234.
  const std::vector<Row> rows = {
      {"no settings file yet", "", {}, nothing,
       {CHECK + "settings file " + config + " was missing; it now holds the defaults",
        CROSS + "links on channel default go to das: no window matching ['DAS'] is open"},
       1},
      {"settings that are no JSON", "{\"port\": 1,}", {}, nothing,
       {CROSS + "settings file " + config + " cannot be used, so the defaults apply: config unreadable (" +
            settings::parse_settings_text("{\"port\": 1,}").problem +
            "); using defaults \u2014 fix: open it in a text editor and correct what the brackets name: it must "
            "be one JSON object in { }, with names and texts in double quotes, no comma after the last member "
            "and no comments, saved as UTF-8 (not UTF-16 or \"Unicode\", nor a legacy code page); or run "
            "quillmere-connector --init-config, which keeps it as " + config + ".bak and writes the defaults",
        CROSS + "links on channel default go to das"},
       std::nullopt},  // the defaults' port 47339 may be taken on this machine: not counted
      {"a folder at the settings path", "", {},
       [&] {
         // Made here and not before the loop, since the loop clears this path ahead of each row.
         // The folder stays empty, so the next row's fs::remove can delete it like a file.
         fs::create_directory(home_.config_path());
         return std::shared_ptr<void>();
       },
       {CROSS + "settings file " + config + " cannot be used, so the defaults apply: config unreadable (Is a "
                "directory); using defaults \u2014 fix: remove or rename what is at " + config +
                " (it is not a file), then run quillmere-connector --init-config to write the defaults"},
       std::nullopt},
      {"settings saved as UTF-8 with a byte-order mark", "\xEF\xBB\xBF{\"channel_routing\": {\"default\": \"off\"}}",
       {}, nothing, {CHECK + "settings file " + config + " is readable", CHECK + "no channel is routed"}, 0},
      {"no DISPLAY", ROUTED, {{"DISPLAY", std::nullopt}}, nothing,
       {CROSS + "DISPLAY is not set: there is no X11 desktop to type into \u2014 fix: start the connector from "
                "your desktop session",
        CROSS + "the window manager was not checked: the display cannot be reached",
        CHECK + "xdotool is installed at ",
        CROSS + "links on channel red go to tradingview: its window was not looked for"},
       3},
      {"a display nobody serves", ROUTED, {{"DISPLAY", ":" + std::to_string(59000 + port_ % 1000)}}, nothing,
       {CROSS + "display :" + std::to_string(59000 + port_ % 1000) +
                " cannot be reached: \"Error: Can't open display: (null)\" \u2014 fix: "},
       3},
      {"no xdotool", ROUTED, {{"PATH", no_tools.string()}}, nothing,
       {CROSS + "display " + session_->display() + " was not checked: that needs xdotool \u2014 fix: sudo apt "
                "install xdotool",
        CROSS + "xdotool is not installed, so nothing can be typed \u2014 fix: sudo apt install xdotool"},
       4},
      {"no libX11", ROUTED, {{"LD_PRELOAD", std::string(QUILLMERE_HIDE_LIBX11)}}, nothing,
       {CHECK + "windows are found and brought to the front with xdotool: libX11.so.6 cannot be loaded",
        CHECK + "links on channel red go to tradingview: its window 'TradingView' is open"},
       0},
      {"a misspelt target", R"({"channel_routing": {"default": "off", "blue": "tradingveiw"}})", {}, nothing,
       {CROSS + "links on channel blue go to 'tradingveiw', which is no known target: they type into whichever "
                "window has the focus \u2014 fix: in \"channel_routing\" of " + config +
                " use one of das, tws, webull, lightspeed, thinkorswim, tradingview, fidelity, generic, or off"},
       1},
      {"no channel routed", R"({"channel_routing": {"default": "off"}})", {}, nothing,
       {CHECK + "no channel is routed"}, 0},
      {"a bad port variable", R"({"port": )" + port + R"(, "channel_routing": {"default": "off"}})",
       {{"QUILLMERE_CONNECTOR_PORT", "80"}}, nothing,
       {CROSS + "QUILLMERE_CONNECTOR_PORT is not used: ignoring QUILLMERE_CONNECTOR_PORT='80' (out of range) "
                "\u2014 fix: set it to a port from 1025 to 65535, or unset it",
        CHECK + "port " + port + " on 127.0.0.1 is free"},
       1},
      {"port held by another program", ROUTED, {},
       [&] { return std::shared_ptr<void>(std::make_shared<testing_support::HeldPort>(port_)); },
       {CROSS + "port " + port + " on 127.0.0.1 is in use by another program (the port comes from "
                "QUILLMERE_CONNECTOR_PORT) \u2014 fix: set QUILLMERE_CONNECTOR_PORT to another port from 1025 "
                "to 65535, and enter the same port in Quillmere -> Settings -> Open tickers in -> Advanced -> "
                "Connector port"},
       1},
      {"port held by another program, from the settings file",
       R"({"port": )" + port + R"(, "channel_routing": {"default": "off"}})",
       {{"QUILLMERE_CONNECTOR_PORT", std::nullopt}},
       [&] { return std::shared_ptr<void>(std::make_shared<testing_support::HeldPort>(port_)); },
       {CROSS + "port " + port + " on 127.0.0.1 is in use by another program \u2014 fix: set a different "
                "\"port\" in " + config},
       1},
      {"port served by a running connector", ROUTED, {},
       [&] {
         auto server = std::make_shared<testing_support::RunningProgram>(std::vector<std::string>{}, env());
         // The doctor may only start once the server has reported its config, or it could look at
         // the port too early. ADD_FAILURE is used because an ASSERT cannot return from a lambda
         // that returns a value.
         if (!server->wait_for_output("config: ")) ADD_FAILURE() << server->output();
         return std::shared_ptr<void>(server);
       },
       {CHECK + "port " + port + " on 127.0.0.1 is served by a connector that already runs"}, 0},
      {"DAS command port open",
       R"({"channel_routing": {"default": "off"}, "das_cmd": {"enabled": true, "port": )" +
           std::to_string(das_port) + "}}",
       {}, nothing, {CHECK + "the DAS command port 127.0.0.1:" + std::to_string(das_port) + " accepts connections"},
       0},
      {"DAS command port closed",
       R"({"channel_routing": {"default": "off"}, "das_cmd": {"enabled": true, "port": )" +
           std::to_string(closed_port) + "}}",
       {}, nothing,
       {CROSS + "the DAS command port 127.0.0.1:" + std::to_string(closed_port) +
        " cannot be reached; das dispatches fall back to keystrokes \u2014 fix: "},
       1},
      {"DAS command channel with a bad montage",
       R"({"channel_routing": {"default": "off"}, "das_cmd": {"enabled": true, "montage": "Main!"}})", {}, nothing,
       {CROSS + "the DAS command channel is enabled, but its \"montage\" is not 1 to 32 letters"}, 1},
  };

  for (const Row& row : rows) {
    // Clears what the previous row left, be it written settings, defaults the program created or
    // an empty folder; a path that does not exist is no error.
    fs::remove(home_.config_path());
    if (!row.settings.empty()) home_.write_config(row.settings);
    EnvChanges changes = env();
    for (const auto& [name, value] : row.changes) changes[name] = value;
    Checklist list;
    {
      // Lives only to the end of this block, so a held port or running server is gone before the
      // next row uses the same port_.
      const std::shared_ptr<void> around = row.arrange();
      list = doctor(changes);
    }
    // The exit status says whether anything failed, not how much: a row with 4 failures still
    // exits with 1.
    EXPECT_EQ(list.exit_status, list.failures().empty() ? 0 : 1) << "case: " << row.name << "\n" << list.out;
    // Asks whether a count was given, not whether it is above zero: a row with 0 enters this
    // branch and must have no failure at all.
    if (row.failures) {
      EXPECT_EQ(list.failures().size(), *row.failures) << "case: " << row.name << "\n" << list.out;
    } else {
      EXPECT_FALSE(list.failures().empty()) << "case: " << row.name << "\n" << list.out;
    }
    for (const auto& line : row.lines) {
      EXPECT_TRUE(list.has_line_starting(line)) << "case: " << row.name << "\nmissing: " << line << "\n" << list.out;
    }
    // Even settings the program cannot use are left as they were. Rows without settings are left
    // out, as there is no text to compare with.
    if (!row.settings.empty()) EXPECT_EQ(home_.read_config(), row.settings) << "case: " << row.name;
  }
  // Only the row "DAS command port open" points the program at this listener, so one connection is
  // expected from the whole table.
  EXPECT_TRUE(das_listener.wait_for_accepts(1));
  EXPECT_EQ(das_listener.received(), std::vector<std::string>{""}) << "connected once, wrote nothing";
}

}  // namespace
}  // namespace quillmere
