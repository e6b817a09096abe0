// The Debian package as a user gets it: its files and control fields, the desktop entries and lintian,
// the packaged program unpacked into a scratch root, and a quillmere:// link opened through the desktop's
// own URL handling (xdg-open, gio open) on a real X desktop, typed into a real window.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/usage.h"
#include "common/build_info.h"
#include "common/json.h"
#include "common/white_space.h"
#include "settings/paths.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvChanges;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::XSession;

std::string trimmed(const std::string& text) { return std::string(common::strip_white_space(text)); }

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktop_entry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(read_file(file));
  bool in_group = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) in_group = line == "[Desktop Entry]";
    const auto equals = line.find('=');
    if (in_group && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string architecture = trimmed(run_command({"dpkg", "--print-architecture"}).out);
    deb_ = fs::path(QUILLMERE_PACKAGE_DIR) /
           ("quillmere-connector_" + std::string(common::VERSION) + "_" + architecture + ".deb");
    ASSERT_TRUE(fs::exists(deb_)) << deb_ << " is missing: build it with scripts/setup.sh --with-tests "
                                  << "(or cmake --workflow --preset package)";
    scratch_ = testing_support::make_temp_dir("quillmere-package");
    root_ = scratch_ / "root";
    const ProgramRun unpacked = run_command({"dpkg-deb", "-x", deb_.string(), root_.string()});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  fs::path program() const { return root_ / "usr/bin/quillmere-connector"; }
  fs::path handler_entry() const { return root_ / "usr/share/applications/quillmere-connector.desktop"; }
  fs::path autostart_entry() const { return root_ / "etc/xdg/autostart/quillmere-connector.desktop"; }

  fs::path deb_;
  fs::path scratch_;
  fs::path root_;
};

// Without dpkg-shlibdeps, CPack's Debian generator would leave the libraries out of the package's
// dependencies: packaging refuses instead. The check is run as cpack runs it, once with the tool out of reach.
TEST(PackagingCheck, RefusesToPackageWithoutTheToolThatNamesTheLibraries) {
  const fs::path check = fs::path(QUILLMERE_TESTS_DIR).parent_path() / "cmake" / "cpack_checks.cmake";
  const std::vector<std::string> argv = {"cmake", "-DCPACK_GENERATOR=DEB", "-DCPACK_DEBIAN_PACKAGE_SHLIBDEPS=ON",
                                         "-P", check.string()};
  const fs::path no_tools = testing_support::make_temp_dir("quillmere-no-tools");
  const ProgramRun without = run_command(argv, {{"PATH", no_tools.string()}});
  fs::remove_all(no_tools);
  EXPECT_NE(without.exit_status, 0);
  EXPECT_NE(without.err.find("dpkg-shlibdeps is missing (apt-get install dpkg-dev)"), std::string::npos)
      << without.err;
  const ProgramRun with = run_command(argv);
  EXPECT_EQ(with.exit_status, 0) << with.err;
}

TEST_F(DebianPackage, HoldsTheProgramTheTwoEntriesAndItsPapers) {
  const ProgramRun listing = run_command({"dpkg-deb", "--contents", deb_.string()});
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  std::set<std::string> files;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("d")) continue;
    files.insert(line.substr(line.find("./")));
  }
  EXPECT_EQ(files, (std::set<std::string>{"./etc/xdg/autostart/quillmere-connector.desktop",
                                          "./usr/bin/quillmere-connector",
                                          "./usr/share/applications/quillmere-connector.desktop",
                                          "./usr/share/doc/quillmere-connector/changelog.gz",
                                          "./usr/share/doc/quillmere-connector/copyright",
                                          "./usr/share/man/man1/quillmere-connector.1.gz"}))
      << listing.out;
  EXPECT_NE(listing.out.find("-rwxr-xr-x root/root"), std::string::npos) << listing.out;

  const ProgramRun fields =
      run_command({"dpkg-deb", "--field", deb_.string(), "Package", "Version", "Depends", "Recommends"});
  EXPECT_NE(fields.out.find("Package: quillmere-connector\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " + std::string(common::VERSION) + "\n"), std::string::npos) << fields.out;
  EXPECT_TRUE(std::regex_search(fields.out, std::regex("Depends: .*\\bxdotool\\b.*\\blibc6\\b"))) << fields.out;
  // gdbus, which shows a failed link as a desktop notification.
  EXPECT_NE(fields.out.find("Recommends: libglib2.0-bin\n"), std::string::npos) << fields.out;
  // The autostart entry is a configuration file: a user's edit survives an upgrade.
  const ProgramRun conffiles = run_command({"dpkg-deb", "--info", deb_.string(), "conffiles"});
  EXPECT_EQ(conffiles.out, "/etc/xdg/autostart/quillmere-connector.desktop\n") << conffiles.err;

  // A link clicked in a browser runs the program with the link and no terminal; the session starts
  // the link server, also without a terminal.
  auto handler = desktop_entry(handler_entry());
  EXPECT_EQ(handler["Exec"], "quillmere-connector %u");
  EXPECT_EQ(handler["MimeType"], "x-scheme-handler/quillmere;");
  EXPECT_EQ(handler["Terminal"], "false");
  auto autostart = desktop_entry(autostart_entry());
  EXPECT_EQ(autostart["Exec"], "quillmere-connector");
  EXPECT_EQ(autostart["TryExec"], "quillmere-connector");
  EXPECT_EQ(autostart["Terminal"], "false");

  // The copyright file names the project and who to ask, with nothing left to fill in.
  const std::string copyright = read_file(root_ / "usr/share/doc/quillmere-connector/copyright");
  EXPECT_NE(copyright.find("Upstream-Name: Quillmere Connector\n"), std::string::npos) << copyright;
  EXPECT_TRUE(std::regex_search(copyright, std::regex("\nUpstream-Contact: [^\n]+ <[^@\n]+@[^>\n]+>\n")))
      << copyright;
  EXPECT_TRUE(std::regex_search(copyright, std::regex("\nCopyright: 20\\d\\d Quillmere\n"))) << copyright;
  EXPECT_EQ(copyright.find('@' + std::string("QUILLMERE")), std::string::npos) << copyright;
}

TEST_F(DebianPackage, TheManualPageReadsCleanAndNamesEveryFlagOfTheUsage) {
  const fs::path page = root_ / "usr/share/man/man1/quillmere-connector.1.gz";
  ASSERT_TRUE(fs::exists(page));
  // man's own check, as lintian runs it: every warning of the formatter is printed on standard error.
  const ProgramRun shown =
      run_command({"man", "--warnings", "-E", "UTF-8", "-l", page.string()},
                  {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", std::nullopt}, {"PAGER", "cat"}});
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("quillmere-connector " + std::string(common::VERSION)), std::string::npos)
      << shown.out;
  const std::string usage = app::usage_text(settings::paths_under("/home/trader"));
  for (const std::regex flag("(^|[ ,])(--?[a-z][a-z-]*)");
       const auto& match : std::vector<std::smatch>(std::sregex_iterator(usage.begin(), usage.end(), flag),
                                                    std::sregex_iterator())) {
    EXPECT_NE(shown.out.find(match[2].str()), std::string::npos)
        << match[2].str() << " is not in the manual page";
  }
}

TEST_F(DebianPackage, EntriesAreValidAndLintianFindsNoErrorAndNoWarning) {
  for (const fs::path& entry : {handler_entry(), autostart_entry()}) {
    const ProgramRun validated = run_command({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.exit_status, 0) << entry;
    EXPECT_EQ(validated.out + validated.err, "") << entry;
  }
  // lintian keeps its caches and scratch files in the scratch folder.
  fs::create_directories(scratch_ / "home");
  const ProgramRun lint =
      run_command({"lintian", "--pedantic", "--display-info", "--fail-on", "error,warning", deb_.string()},
                  {{"HOME", (scratch_ / "home").string()}, {"TMPDIR", (scratch_ / "home").string()}},
                  std::chrono::seconds(180));
  EXPECT_EQ(lint.exit_status, 0) << lint.out << lint.err;
  EXPECT_FALSE(std::regex_search(lint.out, std::regex("(^|\n)[EW]: "))) << lint.out;
  // What stays is information only (I:, P:): shown, for whoever reads the test's output.
  if (!lint.out.empty()) std::cout << "lintian --pedantic --display-info:\n" << lint.out;
}

// The XDG autostart runner of the window manager the tests use (openbox's, with python3-xdg).
std::optional<fs::path> autostart_runner() {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/libexec"}) {
    const fs::path runner = fs::path(folder) / "openbox-xdg-autostart";
    if (fs::exists(runner)) return runner;
  }
  return std::nullopt;
}

// apt-get remove keeps the autostart entry (a configuration file) and removes the program: the session
// must then skip the entry rather than fail to start a missing program at every logon.
TEST_F(DebianPackage, AfterRemovalTheKeptAutostartEntryIsSkipped) {
  const std::optional<fs::path> runner = autostart_runner();
  ASSERT_TRUE(runner.has_value()) << "openbox-xdg-autostart is missing (apt-get install openbox python3-xdg)";
  // dpkg on a scratch root of its own: nothing of this system is touched.
  const fs::path installed = scratch_ / "installed";
  for (const char* folder : {"info", "updates", "triggers"})
    fs::create_directories(installed / "var/lib/dpkg" / folder);
  testing_support::write_file(installed / "var/lib/dpkg/status", "");
  const std::vector<std::string> dpkg = {"dpkg",
                                         "--root=" + installed.string(),
                                         "--force-not-root",
                                         "--force-script-chrootless",
                                         "--force-depends",
                                         "--log=/dev/null"};
  auto dpkg_with = [&](std::vector<std::string> arguments) {
    std::vector<std::string> argv = dpkg;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv, {}, std::chrono::seconds(60));
  };
  fs::create_directories(scratch_ / "no-config");
  // The session's view: the scratch root's autostart folder, and a search path of its programs alone.
  auto autostart_list = [&] {
    return run_command({"/usr/bin/python3", runner->string(), "--list"},
                       {{"XDG_CONFIG_DIRS", (installed / "etc/xdg").string()},
                        {"XDG_CONFIG_HOME", (scratch_ / "no-config").string()},
                        {"PATH", (installed / "usr/bin").string()}})
        .out;
  };

  const ProgramRun install = dpkg_with({"--install", deb_.string()});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  std::string listed = autostart_list();
  EXPECT_NE(listed.find("[*] Quillmere Connector\n"), std::string::npos) << listed;

  const ProgramRun remove = dpkg_with({"--remove", "quillmere-connector"});
  ASSERT_EQ(remove.exit_status, 0) << remove.out << remove.err;
  EXPECT_FALSE(fs::exists(installed / "usr/bin/quillmere-connector"));
  ASSERT_TRUE(fs::exists(installed / "etc/xdg/autostart/quillmere-connector.desktop"));
  listed = autostart_list();
  EXPECT_NE(listed.find("[ ] Quillmere Connector\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Excluded by: TryExec (quillmere-connector)"), std::string::npos) << listed;
}

TEST_F(DebianPackage, ThePackagedProgramIsFrozenAndKeepsItsFilesUnderHome) {
  testing_support::TempHome home;
  const EnvChanges env{{"HOME", home.path().string()}, {"QUILLMERE_CONNECTOR_PORT", std::nullopt}};
  EXPECT_EQ(run_command({program().string(), "--version"}, env).out,
            "quillmere-connector " + std::string(common::VERSION) + "\n");
  const ProgramRun check = run_command({program().string(), "--self-check"}, env);
  ASSERT_EQ(check.exit_status, 0);
  const Json report = Json::parse(check.out);
  EXPECT_EQ(report["frozen"], true);
  EXPECT_EQ(report["config_path"], home.config_path().string());
  EXPECT_TRUE(fs::exists(home.config_path()));
}

class DebianPackageOnX11 : public DebianPackage {
 protected:
  void SetUp() override {
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    DebianPackage::SetUp();
    if (HasFatalFailure()) return;
    session_.emplace();
  }

  // A desktop user whose only applications and settings are the package's: the package's share folder
  // is the data home, the configuration folders are empty, the package's bin folder leads the search
  // path, and no desktop environment is named (xdg-open takes its generic, freedesktop path).
  EnvChanges desktop_env() const {
    const fs::path config = scratch_ / "config";
    const fs::path none = scratch_ / "none";
    fs::create_directories(config);
    fs::create_directories(none);
    return {{"HOME", home_.path().string()},
            {"DISPLAY", session_->display()},
            {"PATH", (root_ / "usr/bin").string() + ":" + std::getenv("PATH")},
            {"XDG_DATA_HOME", (root_ / "usr/share").string()},
            {"XDG_DATA_DIRS", none.string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_CONFIG_DIRS", none.string()},
            {"XDG_CURRENT_DESKTOP", std::nullopt},
            {"DE", std::nullopt},
            {"QUILLMERE_CONNECTOR_PORT", std::to_string(testing_support::free_port())}};
  }

  testing_support::TempHome home_;
  std::optional<XSession> session_;
};

TEST_F(DebianPackageOnX11, ALinkOpenedByTheDesktopTypesIntoTheRoutedWindow) {
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto target = session_->open_recording_window("AAPL - TradingView");
  session_->open_recording_window("Browser");  // has the focus, as the browser would
  const EnvChanges env = desktop_env();
  // What the desktop-file-utils trigger does when the package is installed.
  const ProgramRun cached = run_command({"update-desktop-database", (root_ / "usr/share/applications").string()}, env);
  ASSERT_EQ(cached.exit_status, 0) << cached.err;

  const ProgramRun handler = run_command({"xdg-mime", "query", "default", "x-scheme-handler/quillmere"}, env);
  EXPECT_EQ(handler.out, "quillmere-connector.desktop\n") << handler.err;
  const ProgramRun opened = run_command({"xdg-open", "quillmere://link/aapl?channel=red"}, env);
  EXPECT_EQ(opened.exit_status, 0) << opened.out << opened.err;
  EXPECT_EQ(XSession::read_recording(target.file, 5), "AAPL\n");

  const ProgramRun gio = run_command({"gio", "open", "quillmere://link/msft?channel=red"}, env);
  EXPECT_EQ(gio.exit_status, 0) << gio.out << gio.err;
  EXPECT_EQ(XSession::read_recording(target.file, 10), "AAPL\nMSFT\n");

  const std::string log = home_.read_log();
  EXPECT_NE(log.find(" protocol dispatch: AAPL -> tradingview OK\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" protocol dispatch: MSFT -> tradingview OK\n"), std::string::npos) << log;
}

TEST_F(DebianPackageOnX11, TheAutostartEntryStartsTheLinkServer) {
  const EnvChanges env = desktop_env();
  const std::string exec = desktop_entry(autostart_entry())["Exec"];
  ASSERT_EQ(exec.find(' '), std::string::npos) << "a bare command: " << exec;
  // Through env, so that the command is looked up on the session's search path, as the session would.
  testing_support::RunningProgram server("env", {exec}, env);
  ASSERT_TRUE(server.wait_for_output("config: ")) << server.output();
  EXPECT_NE(server.output().find("listening on ws://127.0.0.1:" + env.at("QUILLMERE_CONNECTOR_PORT").value()),
            std::string::npos);
  EXPECT_EQ(server.stop(SIGTERM).exit_status, 0);
}

}  // namespace
}  // namespace quillmere
