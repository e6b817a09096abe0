// The Windows build of the connector under Wine on a real X desktop: it types into a real Win32 window
// (a top-level window with an edit control), answers websocket links, handles protocol URLs, registers
// the scheme through Wine's `reg`, writes its files with CR LF, and stops on Ctrl+C.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/tcp_client.h"
#include "support/temp_home.h"
#include "support/terminal_run.h"
#include "support/wine_prefix.h"
#include "support/ws_client.h"
#include "support/x_session.h"

namespace quillmere::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string connector() { return (windows_build_dir() / "quillmere-connector.exe").string(); }
std::string target_window() { return (windows_build_dir() / "tests" / "target_window.exe").string(); }

std::string link(const std::string& symbol, const std::string& target, const std::string& exchange = "") {
  std::string message = R"({"type": "link", "symbol": ")" + symbol + R"(", "target": ")" + target +
                        R"(", "channel": "red")";
  if (!exchange.empty()) message += R"(, "exchange": ")" + exchange + "\"";
  return message + "}";
}

// Standard output of a Windows program in text mode ends its lines with CR LF; compare without the CR.
std::string lf(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Every line break of the text is CR LF.
bool only_crlf(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return text.find("\r\n") != std::string::npos;
}

class WindowsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (wine_skip_reason() || XSession::skip_reason()) return;
    desktop_ = new XSession();
    wine_ = new WinePrefix();
  }
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    if (auto reason = wine_skip_reason()) GTEST_SKIP() << *reason;
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    home_ = make_temp_dir("quillmere-wine-home");
    wine_->use_home(home_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  struct Target {
    std::unique_ptr<WineProgram> program;
    fs::path received;
  };
  // A stand-in trading application with this title; returns once its window is shown.
  Target open_target(const std::string& title, bool hung = false) {
    const fs::path received = wine_->folder() / ("received-" + std::to_string(++windows_) + ".txt");
    std::vector<std::string> argv = {target_window(), title, WinePrefix::windows_path(received)};
    if (hung) argv.push_back("hung");
    Target target{wine_->start(argv), received};
    const fs::path ready = fs::path(received.string() + ".ready");
    for (int i = 0; i < 1500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(ready)) << "the target window did not open: " << target.program->output();
    return target;
  }

  std::string config_text() const { return read_file(home_ / ".quillmere-connector.json"); }
  std::string log_text() const { return read_file(home_ / ".quillmere-connector.log"); }

  // The server, started with its port from the environment; returns once it listens.
  std::unique_ptr<WineProgram> start_server(int port, const std::string& program = connector()) {
    auto server = wine_->start({program}, {{"QUILLMERE_CONNECTOR_PORT", std::to_string(port)}});
    EXPECT_TRUE(server->wait_for_output("listening on ws://127.0.0.1:" + std::to_string(port), 60s))
        << server->output();
    return server;
  }
  // Ctrl+C: "stopped" and status 0.
  static void stop_server(WineProgram& server) {
    server.interrupt();
    EXPECT_EQ(server.wait(30s), 0) << server.output();
    EXPECT_TRUE(std::regex_search(server.output(), std::regex(R"(\d\d:\d\d:\d\d stopped\r?\n)"))) << server.output();
  }

  static XSession* desktop_;
  static WinePrefix* wine_;
  static int windows_;  // target windows opened by this program, for their file names
  fs::path home_;
};

XSession* WindowsProgram::desktop_ = nullptr;
WinePrefix* WindowsProgram::wine_ = nullptr;
int WindowsProgram::windows_ = 0;

TEST_F(WindowsProgram, LinkTypesIntoTheTargetWindowAndAMissingWindowIsReported) {
  Target chart = open_target("AAPL - TradingView");
  const int port = free_port();
  auto server = start_server(port);

  TcpClient client(port);
  auto upgraded = upgrade(client);
  ASSERT_TRUE(upgraded.has_value());
  EXPECT_NE(upgraded->hello.find(R"("os": "Windows")"), std::string::npos) << upgraded->hello;

  ASSERT_TRUE(client.send(client_frame(1, link("aapl", "tradingview", "nasdaq"))));
  auto ack = read_server_frame(client);
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(std::regex_match(ack->payload, std::regex(R"(\{"type": "ack", "symbol": "AAPL", "ok": true, "ms": \d+, )"
                                                        R"("method": "Windows SendInput"\})")))
      << ack->payload;
  // The exchange prefix, the symbol and Enter, and nothing else.
  EXPECT_EQ(XSession::read_recording(chart.received, 12), "NASDAQ:AAPL\n");

  ASSERT_TRUE(client.send(client_frame(1, link("msft", "webull"))));
  ack = read_server_frame(client);
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(std::regex_match(ack->payload, std::regex(R"(\{"type": "ack", "symbol": "MSFT", "ok": false, "ms": \d+, )"
                                                        R"("method": "Windows SendInput", "error": "window_not_found"\})")))
      << ack->payload;
  // The log file has every line by the time the ack goes out; the console echo may still be on its way.
  EXPECT_NE(log_text().find("no visible window matching ['Webull'] / [] -- not typing"), std::string::npos)
      << log_text();

  stop_server(*server);
  // The files in the user's profile, with Windows line ends.
  EXPECT_TRUE(only_crlf(config_text())) << config_text();
  EXPECT_TRUE(only_crlf(log_text())) << log_text();
  EXPECT_NE(log_text().find("typed AAPL -> tradingview (channel red, Windows SendInput, "), std::string::npos);
  EXPECT_NE(server->output().find("Config: " + wine_->user_profile() + "/.quillmere-connector.json"), std::string::npos)
      << server->output();
}

TEST_F(WindowsProgram, ProtocolUrlTypesTheBareSymbolAndExits) {
  write_file(home_ / ".quillmere-connector.json", R"({"channel_routing": {"red": "tradingview"}})");
  Target chart = open_target("AAPL - TradingView");
  WineRun run = wine_->run({connector(), "quillmere://link/aapl?channel=red"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("protocol dispatch: AAPL -> tradingview OK"), std::string::npos) << run.output;
  EXPECT_EQ(XSession::read_recording(chart.received, 5), "AAPL\n");
}

// An application that has stopped responding does not hold a link for ever, nor the typing turn of every
// later one: not as the target, nor once it is in front, as it stays after a link to it.
TEST_F(WindowsProgram, AHungApplicationHoldsALinkNoLongerThanItsLimits) {
  write_file(home_ / ".quillmere-connector.json", R"({"channel_routing": {"red": "tradingview", "blue": "das"}})");
  Target hung = open_target("AAPL - TradingView", true);
  Target das = open_target("DAS Trader Pro");  // opened last: in front
  std::this_thread::sleep_for(500ms);
  for (const std::string url : {"quillmere://link/aapl?channel=red", "quillmere://link/msft?channel=blue"}) {
    const auto start = std::chrono::steady_clock::now();
    WineRun run = wine_->run({connector(), url}, {}, 40s);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(run.exit_status) << url << " still running after 40 s:\n" << run.output;
    std::printf("%s with a hung TradingView ended after %.1f s with status %d\n", url.c_str(), took, *run.exit_status);
    EXPECT_NE(run.output.find("protocol dispatch: "), std::string::npos) << run.output;
  }
  EXPECT_EQ(XSession::read_recording(das.received, 1, 0ms).find("AAPL"), std::string::npos)
      << "the hung window's symbol went nowhere else";
}

// The console's title names the program, not its path: a terminal window shows the title as its own,
// and a folder on the path ("C:\Users\Rahul Das\...") would match a target's window title.
TEST_F(WindowsProgram, TheConsoleIsTitledWithTheProgramsNameNotItsPath) {
  TerminalRun run = wine_->run_in_terminal({connector(), "--version"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("\x1b]0;Quillmere Connector\x07"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("quillmere-connector.exe\x07"), std::string::npos) << run.output;
}

TEST_F(WindowsProgram, RegistrationFollowsTheProgramAndUnregistersOnce) {
  const std::string command = "\"" + WinePrefix::windows_path(connector()) + "\" \"%1\"";
  WineRun registered = wine_->run({connector(), "--register-protocol"});
  EXPECT_EQ(registered.exit_status, 0) << registered.output;
  EXPECT_EQ(lf(registered.output), "Registered quillmere:// -> " + command + "\n");

  // The three entries, exactly as given.
  const std::string classes = "HKCU\\Software\\Classes\\quillmere";
  WineRun open_command = wine_->run({"reg", "query", classes + "\\shell\\open\\command", "/ve"});
  EXPECT_NE(open_command.output.find("REG_SZ    " + command + "\r\n"), std::string::npos) << open_command.output;
  WineRun name = wine_->run({"reg", "query", classes, "/ve"});
  EXPECT_NE(name.output.find("REG_SZ    URL:Quillmere Protocol\r\n"), std::string::npos) << name.output;
  WineRun marker = wine_->run({"reg", "query", classes, "/v", "URL Protocol"});
  EXPECT_NE(marker.output.find("URL Protocol    REG_SZ    \r\n"), std::string::npos) << marker.output;

  // Current: the server start prints nothing for it; the banner comes first.
  {
    auto server = start_server(free_port());
    EXPECT_EQ(lf(server->output()).rfind("\nQuillmere Connector v", 0), 0U) << server->output();
    stop_server(*server);
  }

  // A copy in another folder points the scheme at itself before its banner. The folder's name has
  // letters that the reg tool writes in the console's code page, or cannot write at all ("?" or a
  // look-alike): the registration is read back exactly all the same.
  const fs::path moved = wine_->folder() / "moved copy \u00e9 \u0142 \u4e2d\u6587" / "quillmere-connector.exe";
  fs::create_directories(moved.parent_path());
  fs::copy_file(connector(), moved, fs::copy_options::overwrite_existing);
  const std::string moved_command = "\"" + WinePrefix::windows_path(moved) + "\" \"%1\"";
  {
    auto server = start_server(free_port(), moved.string());
    const std::string output = lf(server->output());
    const auto registered_at = output.find("Registered quillmere:// -> " + moved_command + "\n");
    const auto logged_at = output.find("registered quillmere:// for this app (browser can wake it when closed)");
    const auto banner_at = output.find("Quillmere Connector v");
    EXPECT_NE(registered_at, std::string::npos) << output;
    EXPECT_LT(registered_at, logged_at) << output;
    EXPECT_LT(logged_at, banner_at) << output;
    stop_server(*server);
  }
  // Now current for the copy: its next start prints nothing for it.
  {
    auto server = start_server(free_port(), moved.string());
    EXPECT_EQ(lf(server->output()).rfind("\nQuillmere Connector v", 0), 0U) << server->output();
    stop_server(*server);
  }

  WineRun first = wine_->run({connector(), "--unregister-protocol"});
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(lf(first.output), "Unregistered quillmere://\n");
  WineRun second = wine_->run({connector(), "--unregister-protocol"});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(lf(second.output), "Nothing to remove.\n");
}


TEST_F(WindowsProgram, SelfCheckReportsTheWindowsBackendAndTheProfileFolder) {
  WineRun run = wine_->run({connector(), "--self-check"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const std::string report = lf(run.output);
  for (const std::string member : {R"("os": "Windows")", R"("arch": "AMD64")", R"("typing_backend": "windows-sendinput")",
                                   R"("typing_ready": true)", R"("config_exists": true)"}) {
    EXPECT_NE(report.find(member), std::string::npos) << member << " in " << report;
  }
  std::string profile = wine_->user_profile();
  std::string escaped;
  for (char c : profile) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(report.find(R"("config_path": ")" + escaped + R"(/.quillmere-connector.json")"), std::string::npos)
      << report;
  EXPECT_TRUE(std::regex_search(report, std::regex(R"("os_release": "\d+\.\d+\.\d+")"))) << report;
  EXPECT_TRUE(fs::exists(home_ / ".quillmere-connector.json"));
}

TEST_F(WindowsProgram, PortHeldByAnotherProgramFailsTheStartAfterThePause) {
  const int port = free_port();
  HeldPort held(port);
  WineRun run = wine_->run({connector()}, {{"QUILLMERE_CONNECTOR_PORT", std::to_string(port)}});
  EXPECT_EQ(run.exit_status, 1) << run.output;
  const std::string output = lf(run.output);
  EXPECT_NE(output.find("\nCould not start: port " + std::to_string(port) + " on this computer is in use"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(" startup failed: "), std::string::npos) << output;
  // The wait for Enter, which ends at once here: standard input is empty.
  EXPECT_NE(output.find("\nPress Enter to close this window."), std::string::npos) << output;
}

// A profile folder whose name has letters outside ASCII (and outside the ANSI and OEM code pages): the
// console shows every text that names it as it is, and so does redirected output and the log file.
TEST_F(WindowsProgram, TextsWithLettersOutsideAsciiReadBackExactly) {
  const std::string user = "\u0141ucja-Zo\u00eb";  // Łucja-Zoë
  wine_->restart_as(user);
  // The next tests find the prefix's own user again, whatever happens here.
  struct Restored {
    ~Restored() { wine_->restart_as(std::nullopt); }
  } restored;
  wine_->use_home(home_);
  const std::string config = "C:\\users\\" + user + "/.quillmere-connector.json";
  ASSERT_EQ(wine_->user_profile(), "C:\\users\\" + user);

  // In a terminal, which Wine makes the program's console, and redirected to a file.
  TerminalRun console = wine_->run_in_terminal({connector(), "--init-config"});
  EXPECT_EQ(console.exit_status, 0) << console.output;
  EXPECT_EQ(terminal_text(console.output), "Config at " + config + "\n") << console.output;
  WineRun redirected = wine_->run({connector(), "--init-config"});
  EXPECT_EQ(lf(redirected.output), "Config at " + config + "\n");

  // The start failure names the system's error and the settings file; Enter closes the window.
  const int port = free_port();
  HeldPort held(port);
  TerminalRun failed = wine_->run_in_terminal({connector()}, {{"QUILLMERE_CONNECTOR_PORT", std::to_string(port)}},
                                              TerminalAnswer{"Press Enter to close this window.", "\r"});
  EXPECT_EQ(failed.exit_status, 1) << failed.output;
  const std::string shown = terminal_text(failed.output);
  EXPECT_NE(shown.find("\nCould not start: port " + std::to_string(port) +
                       " on this computer is in use by another program (Address already in use).\n"
                       "Fix: set a different \"port\" in " + config + ", restart the connector"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(" startup failed: Address already in use\n"), std::string::npos) << shown;
  EXPECT_NE(log_text().find(" startup failed: Address already in use\r\n"), std::string::npos) << log_text();

  // A link argument arrives as it was given, outside the ANSI code page too. The link fails, and the
  // console is the program's own, so it waits for Enter.
  const std::string url = "quillmere://link/\u0141\u00d3D\u20ac?channel=red";  // ŁÓD€
  TerminalRun link = wine_->run_in_terminal({connector(), url}, {},
                                            TerminalAnswer{"Press Enter to close this window.", "\r"});
  EXPECT_EQ(link.exit_status, 2) << link.output;
  EXPECT_NE(terminal_text(link.output).find(" bad protocol URL: '" + url + "'\n"), std::string::npos) << link.output;
  EXPECT_NE(log_text().find(" bad protocol URL: '" + url + "'\r\n"), std::string::npos) << log_text();
}

// --doctor on Windows: the keyboard layout, where quillmere:// links lead, and the routed target's
// window, first missing and then open.
TEST_F(WindowsProgram, DoctorChecksTheRegistrationAndTheTargetWindow) {
  write_file(home_ / ".quillmere-connector.json", R"({"channel_routing": {"default": "tradingview"}})");
  const WineEnv env{{"QUILLMERE_CONNECTOR_PORT", std::to_string(free_port())}};
  wine_->run({connector(), "--unregister-protocol"});

  WineRun missing = wine_->run({connector(), "--doctor"}, env);
  EXPECT_EQ(missing.exit_status, 1) << missing.output;
  std::string output = lf(missing.output);
  for (const std::string line : {
           "\u2713 the keyboard layout has a key for every character of a symbol (A-Z, 0-9, . - / :)\n",
           "\u2717 quillmere:// is not registered, so a link clicked in the browser cannot start the connector "
           "\u2014 fix: run quillmere-connector --register-protocol, or start the connector once: it registers "
           "itself\n",
           "\u2717 links on channel default go to tradingview: no window matching ['TradingView'] / "
           "['TradingView.exe'] is open \u2014 fix: start the trading application, or set \"tradingview\" in",
           "2 checks failed.\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "in:\n" << output;
  }

  ASSERT_EQ(wine_->run({connector(), "--register-protocol"}).exit_status, 0);
  Target chart = open_target("AAPL - TradingView");
  WineRun present = wine_->run({connector(), "--doctor"}, env);
  EXPECT_EQ(present.exit_status, 0) << present.output;
  output = lf(present.output);
  const std::string command = "\"" + WinePrefix::windows_path(connector()) + "\" \"%1\"";
  for (const std::string line : {
           "\u2713 quillmere:// links start this program (" + command + ")\n",
           std::string("\u2713 links on channel default go to tradingview: its window 'AAPL - TradingView' is open\n"),
           std::string("All checks passed.\n")}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "in:\n" << output;
  }
  // Looking typed nothing.
  EXPECT_EQ(read_file(chart.received), "");
}

}  // namespace
}  // namespace quillmere::testing_support
