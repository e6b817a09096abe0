/*
 * Runs the connector as a child process with chosen flags and URLs, then checks its exit status,
 * its output and the settings and log files it leaves behind. The fixture gives each test a
 * temporary home, and env() points the child at it, so runs within one test share files while
 * separate tests do not. Usually a test writes a settings file, runs the program and reads the
 * files back. The last two tests need no process: they call find_protocol_url and banner_text
 * directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/banner.h"
#include "app/command_line.h"
#include "app/usage.h"
#include "common/json.h"
#include "settings/paths.h"
#include "support/program_run.h"
#include "support/temp_home.h"

namespace quillmere::app {
namespace {

using testing_support::EnvChanges;
using testing_support::run_program;
using testing_support::TempHome;

class ProgramTest : public ::testing::Test {
 protected:
  // Returns a new map on each call, so a test can add or replace entries for one run. The port
  // variable is cleared because a value from the developer's shell would replace the default 47339
  // that several tests expect.
  EnvChanges env() const {
    // An empty search path: nothing here may reach a real typing tool by accident.
    return {{"HOME", home_.path().string()}, {"QUILLMERE_CONNECTOR_PORT", std::nullopt}, {"PATH", empty_path_}};
  }
  TempHome home_;
  // Must stay below home_: members are initialized in declaration order, and this path is built
  // from home_.path().
  std::string empty_path_ = (home_.path() / "no-tools").string();
  void SetUp() override { std::filesystem::create_directory(empty_path_); }
};

// --version stands third, behind two other flags, so it wins by rank and not by position. Had
// --init-config been acted on as well, the settings file would exist.
TEST_F(ProgramTest, VersionWinsOverEveryOtherFlagAndTouchesNoSettings) {
  auto run = run_program({"--init-config", "--self-check", "--version", "quillmere://link/AAPL"}, env());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "quillmere-connector 0.5.2\n");
  EXPECT_FALSE(std::filesystem::exists(home_.config_path()));
  EXPECT_FALSE(std::filesystem::exists(home_.log_path()));
}

TEST_F(ProgramTest, HelpPrintsTheUsageAfterTheFiveFlagsAndBeforeEverythingElse) {
  // Built in the test process from the same home that the child gets, so the paths inside match
  // and the child's output can be compared as a whole.
  const std::string usage = usage_text(settings::paths_under(home_.path().string()));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {"--help", {"--help"}, usage},
      {"-h", {"-h"}, usage},
      {"a link is not followed", {"quillmere://link/AAPL?channel=red", "-h"}, usage},
      {"before --doctor", {"--doctor", "--help"}, usage},
      {"--version wins", {"--help", "--version"}, "quillmere-connector 0.5.2\n"},
  };
  // Routes red to a real target, so following the link in the third row would start a dispatch and
  // write to the log. The missing log file shows that this did not happen.
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  for (const auto& row : cases) {
    auto run = run_program(row.arguments, env());
    EXPECT_EQ(run.exit_status, 0) << "case: " << row.name;
    EXPECT_EQ(run.out, row.out) << "case: " << row.name;
    EXPECT_FALSE(std::filesystem::exists(home_.log_path())) << "case: " << row.name;
  }
  // The usage names the flags, the link form and the two files.
  for (const std::string& part : std::vector<std::string>{"--version", "--self-check", "--init-config", "--register-protocol",
                                 "--unregister-protocol", "--doctor", "-h, --help", "quillmere://link/<SYMBOL>?channel=<channel>",
                                 "QUILLMERE_CONNECTOR_PORT", "channel_routing", home_.config_path().string(),
                                 home_.log_path().string()}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
  // The list stands in the order in which the flags decide.
  std::size_t listed_at = 0;
  // The line break and two blanks in front match a flag where it begins a row of the list, not
  // where running text mentions it.
  for (const char* flag : {"\n  --version ", "\n  --self-check ", "\n  --init-config ", "\n  --register-protocol ",
                           "\n  --unregister-protocol ", "\n  -h, --help ", "\n  --doctor "}) {
    const std::size_t found = usage.find(flag);
    EXPECT_TRUE(found != std::string::npos && found > listed_at) << flag;
    // A flag that is not found leaves the position alone, so one missing row fails once and the
    // flags after it are still compared with the last one found.
    listed_at = found == std::string::npos ? listed_at : found;
  }
  // --init-config comes first in the table, so it wins over --help.
  auto run = run_program({"--help", "--init-config"}, env());
  EXPECT_EQ(run.out, "Config at " + home_.config_path().string() + "\n");
}

TEST_F(ProgramTest, InitConfigWritesTheMergedSettingsWithTheOverridePort) {
  // Three rules in one file: the environment's 50001 beats the file's 8080, "Port" is dropped
  // because member names are case-sensitive, and a partly filled window_titles keeps its das entry
  // while tws gets the default.
  home_.write_config(R"({"port": 8080, "Port": 1, "window_titles": {"das": "DAS Trader"}})");
  EnvChanges changes = env();
  changes["QUILLMERE_CONNECTOR_PORT"] = "50001";
  // The empty first argument must neither stop the search for flags nor count as one.
  auto run = run_program({"", "--init-config"}, changes);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "Config at " + home_.config_path().string() + "\n");
  Json written = Json::parse(home_.read_config());
  EXPECT_EQ(written["port"], 50001);
  EXPECT_FALSE(written.contains("Port"));
  EXPECT_EQ(written["window_titles"]["das"], "DAS Trader");
  EXPECT_EQ(written["window_titles"]["tws"], "Trader Workstation|IBKR Desktop");
}

TEST_F(ProgramTest, InitConfigReadsAFileWithAByteOrderMarkAndWritesItWithout) {
  // The escape \xBF ends at the brace because a brace is no hex digit. A letter from a to f in
  // that place would be read as part of the escape.
  home_.write_config("\xEF\xBB\xBF{\"focus_delay_ms\": 200}\r\n");
  auto run = run_program({"--init-config"}, env());
  EXPECT_EQ(run.exit_status, 0);
  const std::string written = home_.read_config();
  EXPECT_TRUE(written.starts_with("{\n  \"port\": 47339,\n")) << written.substr(0, 40);
  EXPECT_EQ(Json::parse(written)["focus_delay_ms"], 200) << "the settings behind the mark were read";
  // No backup means that the file was not treated as unreadable; the next test shows the backup
  // that such a file leaves.
  EXPECT_FALSE(std::filesystem::exists(home_.config_path().string() + ".bak"));
  EXPECT_EQ(home_.read_log().find("config unreadable"), std::string::npos) << home_.read_log();
}

TEST_F(ProgramTest, InitConfigKeepsAnUnreadableFileAsBackupBeforeWritingDefaults) {
  // The note and the comma before it make this invalid JSON. Nothing is salvaged from it: the new
  // file has port 47339, not 8080, and the old text survives byte for byte in the backup.
  const std::string broken = "{\"port\": 8080, // my notes\n}";
  home_.write_config(broken);
  auto run = run_program({"--init-config"}, env());
  EXPECT_EQ(run.exit_status, 0);
  const std::string backup = home_.config_path().string() + ".bak";
  EXPECT_EQ(testing_support::read_file(backup), broken);
  EXPECT_EQ(Json::parse(home_.read_config())["port"], 47339);
  std::string log = home_.read_log();
  EXPECT_NE(log.find("config unreadable ("), std::string::npos);
  EXPECT_NE(log.find("kept the unreadable config as " + backup + "\n"), std::string::npos) << log;
}

TEST_F(ProgramTest, ProtocolUrlOutcomes) {
  home_.write_config(R"({"channel_routing": {"red": "tradingview", "blue": 7}})");
  struct Case {
    const char* name;
    std::string argument;
    // 2 stands for a URL that cannot be understood, 1 for a dispatch that failed, and 0 for a
    // channel with no usable route, where doing nothing is the right outcome.
    int status;
    std::string log;
  } cases[] = {
      {"bad symbol", "quillmere://link/1ABC", 2, "bad protocol URL: 'quillmere://link/1ABC'"},
      {"quoted bad URL", "\"quillmere://link/\"", 2, "bad protocol URL: 'quillmere://link/'"},
      {"routed off", "quillmere://link/AAPL?channel=green", 0, "channel green routed off \u2014 nothing to do"},
      {"routing value that is no text", "quillmere://link/AAPL?channel=blue", 0,
       "channel blue routed off \u2014 nothing to do"},
      {"typing without a tool", "\"quillmere://link/aapl?channel=red\"", 1,
       "protocol dispatch: AAPL -> tradingview FAILED"},
      {"default channel goes to das", "quillmere://link/msft", 1, "protocol dispatch: MSFT -> das FAILED"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The rows share one home, so an earlier row's lines would otherwise still be in the log when
    // this row is checked. Removing a file that does not exist, as in the first row, is no error.
    std::filesystem::remove(home_.log_path());
    auto run = run_program({"--unknown-flag", row.argument, "quillmere://link/SECOND"}, env());
    EXPECT_EQ(run.exit_status, row.status);
    std::string log = home_.read_log();
    // The blank in front and the line break behind make the text the complete end of a log line.
    // For the typing row this also shows that aapl was turned into AAPL.
    EXPECT_NE(log.find(" " + row.log + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECOND"), std::string::npos) << "only the first URL counts";
    EXPECT_EQ(log.find("listening"), std::string::npos) << "no server on the protocol path";
  }
}

TEST_F(ProgramTest, FailedTypingWithoutTheToolSaysWhy) {
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto run = run_program({"quillmere://link/AAPL?channel=red"}, env());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find("xdotool is not installed (sudo apt install xdotool) -- not typing\n"), std::string::npos)
      << run.out;
}

TEST_F(ProgramTest, SelfCheckReportsThisInstallation) {
  EnvChanges changes = env();
  // Without this the reported window search would depend on whether the tests run inside a desktop
  // session.
  changes["DISPLAY"] = std::nullopt;
  auto run = run_program({"--self-check"}, changes);
  EXPECT_EQ(run.exit_status, 0);
  // Parses the whole output, so a log line printed ahead of the report would fail the test.
  Json report = Json::parse(run.out);
  std::string members;
  // Joining the names checks their order as well as their presence; a new member of the report has
  // to be added to the expected text at its place.
  for (const auto& [name, value] : report.items()) members += name + " ";
  EXPECT_EQ(members,
            "app version os os_release arch runtime frozen port tcp_bind_ok udp_bind_ok loopback typing_backend "
            "typing_ready config_path config_exists typing_window_search ");
  EXPECT_EQ(report["typing_window_search"], "xdotool") << "no display for libX11 to open";
  EXPECT_EQ(report["app"], "quillmere-connector");
  EXPECT_EQ(report["version"], "0.5.2");
  EXPECT_EQ(report["os"], "Linux");
  EXPECT_EQ(report["frozen"], false);
  EXPECT_EQ(report["port"], 47339);
  EXPECT_EQ(report["udp_bind_ok"], true);
  EXPECT_EQ(report["loopback"], "127.0.0.1");
  EXPECT_EQ(report["typing_backend"], "linux-xdotool");
  EXPECT_EQ(report["typing_ready"], false) << "no xdotool on this test's search path";
  EXPECT_EQ(report["config_path"], home_.config_path().string());
  EXPECT_EQ(report["config_exists"], true) << "the report creates the settings file";
  EXPECT_TRUE(std::regex_match(report["runtime"].get<std::string>(), std::regex("\\d+(\\.\\d+)+")));
  // Indented form: two blanks per level.
  EXPECT_EQ(run.out.substr(0, 34), "{\n  \"app\": \"quillmere-connector\",\n");
}

TEST_F(ProgramTest, SelfCheckSeesAPortThatIsTakenAndLogsComeFirst) {
  int port = testing_support::free_port();
  home_.write_config("not json");
  EnvChanges changes = env();
  changes["QUILLMERE_CONNECTOR_PORT"] = std::to_string(port);
  auto run = run_program({"--self-check"}, changes);
  EXPECT_EQ(run.exit_status, 0);
  // Log lines share standard output with the report and come before it, so the first brace is
  // taken as the start of the JSON. A brace in a log message would break this split.
  auto brace = run.out.find('{');
  ASSERT_NE(brace, std::string::npos);
  EXPECT_NE(run.out.substr(0, brace).find("config unreadable ("), std::string::npos) << run.out;
  Json report = Json::parse(run.out.substr(brace));
  EXPECT_EQ(report["port"], 47339) << "an unreadable file gives the defaults without the override";

  // With no settings file the defaults are used together with the override, so the same
  // environment now gives the chosen port instead of 47339.
  std::filesystem::remove(home_.config_path());
  run = run_program({"--self-check"}, changes);
  report = Json::parse(run.out);
  EXPECT_EQ(report["port"], port);
  {
    // The block keeps the port taken just for this run. TCP and UDP ports are separate, so the UDP
    // check still succeeds while the TCP one fails.
    testing_support::HeldPort held(port);
    run = run_program({"--self-check"}, changes);
  }
  report = Json::parse(run.out);
  EXPECT_EQ(report["tcp_bind_ok"], false);
  EXPECT_EQ(report["udp_bind_ok"], true);
}

TEST_F(ProgramTest, RegistrationIsWindowsOnly) {
  auto run = run_program({"--register-protocol"}, env());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out,
            "Protocol self-registration is Windows-only.\n"
            "macOS/Linux: the websocket path is primary; keep the connector running\n"
            "and quillmere:// wake-up is unnecessary.\n");
  // Unregistering fails with the same status but prints nothing, unlike registering, which
  // explains itself.
  run = run_program({"--unregister-protocol"}, env());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
}

// The rows fix the matching rules: quotes are stripped even when unbalanced, as with two before
// and one after; the scheme must be in lower case; a leading blank prevents a match; and the first
// of two URLs is taken.
TEST(ProtocolUrlArgument, FoundByItsSchemeWithQuotesRemoved) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> url;
  } cases[] = {
      {{"quillmere://link/AAPL?channel=red"}, "quillmere://link/AAPL?channel=red"},
      {{"x", "\"\"quillmere://link/AAPL\""}, "quillmere://link/AAPL"},
      {{"QUILLMERE://link/AAPL"}, std::nullopt},
      {{"--foo", " quillmere://link/AAPL"}, std::nullopt},
      {{"quillmere://a", "quillmere://b"}, "quillmere://a"},
  };
  for (const auto& row : cases) EXPECT_EQ(find_protocol_url(row.arguments), row.url) << row.arguments.back();
}

TEST(Banner, TextWithAndWithoutTheFirstRunLine) {
  // This folder need not exist, as the paths are just put together as text. The umlaut checks that
  // a name outside ASCII reaches the banner unchanged.
  const settings::Paths home = settings::paths_under("/home/tr\u00e4der");
  const std::string paths = "Config: /home/tr\u00e4der/.quillmere-connector.json    Log: /home/tr\u00e4der/.quillmere-connector.log\n";
  const std::string body =
      "\n"
      "Quillmere Connector v0.5.2 is RUNNING. Keep this window open.\n"
      "\n"
      "Next (one time):\n"
      "  1. Open https://quillmere.com in Chrome, Edge, Brave or Firefox.\n"
      "     (Safari cannot reach apps on your computer. Use another browser.)\n"
      "  2. Settings -> Preferences -> Open tickers in: pick your trading app.\n"
      "  3. Click \"Test connection\". It should say \"Connected\".\n"
      "     If the browser asks to allow access to apps/devices, click Allow.\n"
      "\n"
      "Is it running? Open http://127.0.0.1:47339 in your browser.\n"
      "\n"
      "This computer: port 47339. Stop with Ctrl+C or by closing this window.\n" +
      paths;
  // Both forms end with a blank line; the first-run sentence goes between the paths and that line.
  EXPECT_EQ(banner_text(47339, false, home), body + "\n");
  EXPECT_EQ(banner_text(47339, true, home),
            body + "First run: your config file was just created. Nothing else to install.\n\n");
}

}  // namespace
}  // namespace quillmere::app
