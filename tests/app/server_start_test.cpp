/*
 * Starts the connector as a separate process with a temporary home and a free port, then compares
 * its output and exit status with texts built by the program's own message functions. The
 * fixture's home and port go into both the child's environment and the expected texts, so the two
 * agree. A test that stops a running server first waits for the "config: " line, which is logged
 * after the listening line.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/banner.h"
#include "settings/paths.h"
#include "support/program_run.h"
#include "support/temp_home.h"

namespace quillmere::app {
namespace {

using testing_support::EnvChanges;
using testing_support::RunningProgram;
using testing_support::TempHome;

class ServerStartTest : public ::testing::Test {
 protected:
  // A DISPLAY, so that the start has nothing to warn about (xdotool comes with the set-up) but, where
  // nothing serves it, that windows are found with xdotool's search.
  EnvChanges env() const {
    // Tests change a copy of this map before a start; an entry set to nullopt takes the variable
    // away from the child.
    return {{"HOME", home_.path().string()}, {"QUILLMERE_CONNECTOR_PORT", std::to_string(port_)},
            {"DISPLAY", ":0"}};
  }
  TempHome home_;
  int port_ = testing_support::free_port();
};

TEST_F(ServerStartTest, BannerThenStartLinesThenStoppedOnInterrupt) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    // Has to be looked up before the program starts, because a start may create the settings file.
    // Both passes share one home, so the second may not be a first run, and the banner depends on
    // that.
    const bool first_run = !std::filesystem::exists(home_.config_path());
    RunningProgram program({}, env());
    // Signalling sooner could end the process before it is ready to stop in order, and the exit
    // status would not be 0.
    ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
    auto run = program.stop(signal_number);
    EXPECT_EQ(run.exit_status, 0);
    const std::string banner = banner_text(port_, first_run, settings::paths_under(home_.path().string()));
    // Must be an ASSERT: if the output were shorter than the banner, the substr below would throw.
    ASSERT_EQ(run.out.substr(0, banner.size()), banner);
    const std::string rest = run.out.substr(banner.size());
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ";
    // Optional as a whole, since whether this line appears depends on a display being served at :0
    // on the machine running the test.
    const std::string fallback =
        "(" + stamp + "libX11 cannot open display :0 \u2014 windows are found with xdotool search instead\n)?";
    // regex_match has to cover all of the remaining text, so an extra warning or anything after
    // "stopped" fails the test.
    EXPECT_TRUE(std::regex_match(
        rest, std::regex(fallback + stamp + "quillmere-connector v0\\.5\\.2 listening on ws://127\\.0\\.0\\.1:" +
                         std::to_string(port_) + "\n" + stamp + "config: " + home_.config_path().string() +
                         " \\| log: " + home_.log_path().string() + "\n" + stamp + "stopped\n")))
        << rest;
  }
}

TEST_F(ServerStartTest, OtherArgumentsAreIgnoredAndTheServerStarts) {
  // Only the exact texts --help and -h print the usage.
  RunningProgram program({"--halp", "help", "-help", "--HELP"}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  EXPECT_EQ(program.stop(SIGINT).exit_status, 0);
}

TEST_F(ServerStartTest, ASecondCopyOnTheSamePortSaysAlreadyRunning) {
  // Has to stay alive until the second copy has exited, because the second is meant to find the
  // port taken by a connector.
  RunningProgram first({}, env());
  ASSERT_TRUE(first.wait_for_output("config: "));
  auto second = testing_support::run_program({}, env());
  EXPECT_EQ(second.exit_status, 1);
  const std::string message = already_running_message(port_);
  // The message comes at the very start of the output, so no banner was printed ahead of it.
  EXPECT_EQ(second.out.substr(0, message.size()), message) << second.out;
  EXPECT_TRUE(std::regex_search(second.out, std::regex(" startup failed: .+\n$"))) << second.out;
  EXPECT_EQ(second.out.find("RUNNING. Keep this window open"), std::string::npos);
  first.stop(SIGINT);
}

TEST_F(ServerStartTest, APortHeldByAnotherProgramSaysCouldNotStart) {
  // The advice names the settings file; a port that came from the environment gets one more line that
  // says so.
  const std::string variable_line = "This port comes from QUILLMERE_CONNECTOR_PORT='" + std::to_string(port_) +
                                    "', which overrides the settings file: change or unset that variable instead.\n";
  // The port is the same in both passes; only its source changes. The second pass writes it to the
  // settings file and removes the variable, which would otherwise override the file.
  for (const bool from_variable : {true, false}) {
    SCOPED_TRACE(from_variable ? "port from the variable" : "port from the settings file");
    EnvChanges changes = env();
    if (!from_variable) {
      home_.write_config("{\"port\": " + std::to_string(port_) + "}");
      changes["QUILLMERE_CONNECTOR_PORT"] = std::nullopt;
    }
    testing_support::ProgramRun run;
    {
      // The inner block keeps the port held for exactly as long as the program runs, and lets the
      // next pass hold it again. `run` is declared outside so that it outlives the block.
      testing_support::HeldPort held(port_);
      run = testing_support::run_program({}, changes);
    }
    EXPECT_EQ(run.exit_status, 1);
    std::smatch failure;
    ASSERT_TRUE(std::regex_search(run.out, failure, std::regex(" startup failed: (.+)\n$"))) << run.out;
    // The reason is taken from the logged line and put into the expected advice, so the test does
    // not depend on how the system words the error.
    const std::string advice = could_not_start_message(port_, failure[1].str(), home_.config_path().string());
    // With the variable, the extra line must follow the advice directly, as the two are searched
    // for as one text.
    EXPECT_NE(run.out.find(from_variable ? advice + variable_line : advice), std::string::npos) << run.out;
    if (!from_variable) EXPECT_EQ(run.out.find("QUILLMERE_CONNECTOR_PORT"), std::string::npos) << run.out;
  }
}

TEST_F(ServerStartTest, WarnsUnderTheBannerAboutWhatWouldMakeTypingFail) {
  // No display, no xdotool on the search path, and a misspelt target.
  home_.write_config(R"({"channel_routing": {"red": "tradingveiw"}})");
  // An empty directory as the whole search path hides an xdotool that is installed on the machine.
  const auto no_tools = home_.path() / "no-tools";
  std::filesystem::create_directory(no_tools);
  EnvChanges changes = env();
  changes["DISPLAY"] = std::nullopt;
  changes["PATH"] = no_tools.string();
  RunningProgram program({}, changes);
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  auto run = program.stop(SIGINT);
  // The settings file was written above, so this is not a first run, hence false.
  const std::string banner = banner_text(port_, false, settings::paths_under(home_.path().string()));
  ASSERT_EQ(run.out.substr(0, banner.size()), banner);
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ";
  // Anchored at the start but open at the end: the three warnings must come first, in this order,
  // with the listening line right after them. The `[^\n]+` parts leave the rest of each wording
  // free without letting a match run into the next line.
  EXPECT_TRUE(std::regex_search(
      run.out.substr(banner.size()),
      std::regex("^" + stamp + "DISPLAY is not set \u2014 [^\n]+\n" + stamp +
                 "xdotool is not installed \u2014 [^\n]+\n" + stamp +
                 "channel red is routed to 'tradingveiw', which is no known target \u2014 links on it type into "
                 "whichever window has the focus [^\n]+\n" +
                 stamp + "quillmere-connector v0\\.5\\.2 listening on ")))
      << run.out.substr(banner.size());
  // The warning must reach the log file as well as the window.
  EXPECT_NE(home_.read_log().find(" channel red is routed to 'tradingveiw'"), std::string::npos) << "logged";
}

}  // namespace
}  // namespace quillmere::app
