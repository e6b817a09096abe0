// The Windows installer under Wine, in a Wine prefix of its own on a real X desktop: a silent install for
// the current user, the connector started as the session starts it, a link from the web app's page and
// one through the registered scheme typed into a Win32 window, and a silent uninstall that stops the
// connector and leaves no file or key of the installer behind. Prints the installer's size and the
// install and uninstall times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/protocol_registration.h"
#include "common/build_info.h"
#include "common/utf16.h"
#include "support/program_run.h"
#include "support/tcp_client.h"
#include "support/temp_home.h"
#include "support/wine_prefix.h"
#include "support/ws_client.h"
#include "support/x_session.h"

namespace quillmere::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path PACKAGE_BUILD_DIR = QUILLMERE_WINDOWS_PACKAGE_BUILD_DIR;

fs::path installer() {
  return PACKAGE_BUILD_DIR / ("quillmere-connector-" + std::string(common::VERSION) + "-setup.exe");
}
std::string target_window() { return (windows_build_dir() / "tests" / "target_window.exe").string(); }
std::string development_build() { return (windows_build_dir() / "quillmere-connector.exe").string(); }

const std::string UNINSTALL_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuillmereConnector";
const std::string SETTINGS = ".quillmere-connector.json";
const std::string LOG = ".quillmere-connector.log";

// Wine's menu builder would turn every shortcut into a desktop entry in the real home folder.
const WineEnv QUIET{{"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// Every file and folder under the root, relative to it, folders with a trailing "/"; links not followed.
// The names are formed without asking the file system again: Wine's helpers may replace a file (a
// shortcut) while the walk passes it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> names;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    names.insert(it->path().lexically_relative(root).generic_string() + (it->is_directory(ignored) ? "/" : ""));
  }
  return names;
}

// The user's registry as `reg export HKCU` writes it: one entry per key and one per value, the value
// preceded by its key, continued lines joined. Left out: Wine's own branch (its settings, which any
// window of any program touches) and the console's defaults, which Wine's console writes when it opens
// its first window (every Windows profile has them).
std::set<std::string> user_registry(WinePrefix& wine, const std::string& name) {
  const fs::path file = wine.folder() / (name + ".reg");
  WineRun run = wine.run({"reg", "export", "HKCU", WinePrefix::windows_path(file), "/y"}, QUIET);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const std::string bytes = read_file(file);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                  static_cast<std::uint8_t>(bytes[i + 1]) << 8);
  }
  if (!wide.empty() && wide.front() == u'\xFEFF') wide.erase(0, 1);
  std::istringstream text(common::utf8_from_utf16(wide));
  std::set<std::string> entries;
  std::string key, entry, line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!entry.empty()) line.erase(0, line.find_first_not_of(' '));
    entry += line;
    if (entry.size() >= 2 && entry.ends_with(",\\")) {  // hex data goes on in the next line
      entry.pop_back();
      continue;
    }
    if (entry.starts_with("[")) key = entry;
    const bool left_out =
        key.starts_with("[HKEY_CURRENT_USER\\Software\\Wine") || key == "[HKEY_CURRENT_USER\\Console]";
    if (!entry.empty() && !key.empty() && !left_out) {
      entries.insert(entry == key ? key : key + " " + entry);
    }
    entry.clear();
  }
  EXPECT_FALSE(entries.empty()) << "nothing read from " << file;
  return entries;
}

// What one set has that the other lacks, one line each: "+" only in `after`, "-" only in `before`.
std::string difference(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::string text;
  for (const auto& entry : after) {
    if (!before.contains(entry)) text += "+ " + entry + "\n";
  }
  for (const auto& entry : before) {
    if (!after.contains(entry)) text += "- " + entry + "\n";
  }
  return text;
}

// A value as `reg export` writes it: "[key] name=data", the name "@" for the key's default value.
std::string exported(const std::string& key, const std::string& name, const std::string& data) {
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string full = key;
  if (full.starts_with("HKCU\\")) full.replace(0, 4, "HKEY_CURRENT_USER");
  return "[" + full + "] " + (name.empty() ? "@" : quoted(name)) + "=" + quoted(data);
}

// The show command of a shell link (MS-SHLLINK: the header's ShowCommand at offset 0x3C).
int show_command(const fs::path& link) {
  const std::string bytes = read_file(link);
  if (bytes.size() < 0x40) return -1;
  int value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<std::uint8_t>(bytes[0x3C + static_cast<std::size_t>(i)]);
  return value;
}

bool holds_utf16(const fs::path& file, const std::string& text) {
  std::string wide;
  for (char16_t c : common::utf16_from_utf8(text)) {
    wide += static_cast<char>(c & 0xFF);
    wide += static_cast<char>(c >> 8);
  }
  return read_file(file).find(wide) != std::string::npos;
}

bool port_open(int port) {
  try {
    TcpClient client(port);
    return true;
  } catch (...) {
    return false;
  }
}

std::string link(const std::string& symbol, const std::string& target, const std::string& exchange) {
  return R"({"type": "link", "symbol": ")" + symbol + R"(", "target": ")" + target +
         R"(", "channel": "red", "exchange": ")" + exchange + R"("})";
}

class WindowsInstaller : public ::testing::Test {
 protected:
  static std::optional<std::string> skip_reason() {
    if (auto reason = wine_skip_reason()) return reason;
    if (auto reason = XSession::skip_reason()) return reason;
    if (!fs::exists(installer())) {
      return "no installer at " + installer().string() +
             " (cmake --preset windows-package && cmake --build --preset windows-package)";
    }
    return std::nullopt;
  }
  static void SetUpTestSuite() {
    if (skip_reason()) return;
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
    if (auto reason = skip_reason()) GTEST_SKIP() << *reason;
    profile_ = wine_->user_folder();
    install_dir_ = profile_ / "AppData" / "Local" / "Programs" / "Quillmere Connector";
    installed_ =
        wine_->user_profile() + "\\AppData\\Local\\Programs\\Quillmere Connector\\quillmere-connector.exe";
  }

  // Runs the installer silently; its time in milliseconds.
  long long install() {
    const auto start = Clock::now();
    WineRun run = wine_->run({installer().string(), "/S"}, QUIET, 120s);
    const long long ms = ms_since(start);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return ms;
  }
  // Starts the uninstaller silently, as the list of installed apps does with its QuietUninstallString.
  // The uninstaller goes on as a copy of itself in the temporary folder after this process ended.
  void start_uninstall() {
    WineRun run = wine_->run({(install_dir_ / "uninstall.exe").string(), "/S"}, QUIET);
    EXPECT_EQ(run.exit_status, 0) << run.output;
  }
  bool uninstaller_copy_left() const {
    for (const auto& name : files_under(profile_ / "Temp")) {
      if (name.starts_with("~nsu")) return true;
    }
    return false;
  }

  std::string reg_query(const std::string& key, const std::string& value = "") {
    std::vector<std::string> argv{"reg", "query", key};
    if (value.empty()) {
      argv.push_back("/ve");
    } else {
      argv.insert(argv.end(), {"/v", value});
    }
    return wine_->run(argv, QUIET).output;
  }

  struct Target {
    std::unique_ptr<WineProgram> program;
    fs::path received;
  };
  // A stand-in trading application with this title; returns once its window is shown.
  Target open_target(const std::string& title) {
    const fs::path received = wine_->folder() / "received.txt";
    Target target{wine_->start({target_window(), title, WinePrefix::windows_path(received)}, QUIET),
                  received};
    const fs::path ready = fs::path(received.string() + ".ready");
    EXPECT_TRUE(eventually([&] { return fs::exists(ready); }, 30s))
        << "the target window did not open: " << target.program->output();
    return target;
  }

  static XSession* desktop_;
  static WinePrefix* wine_;
  fs::path profile_;
  fs::path install_dir_;
  std::string installed_;  // the installed program as Windows names it
};

XSession* WindowsInstaller::desktop_ = nullptr;
WinePrefix* WindowsInstaller::wine_ = nullptr;

TEST_F(WindowsInstaller, InstallsForTheUserStartsWithTheSessionTypesAndUninstallsWithoutATrace) {
  // Every Windows profile has the user's half of the classes root; a new Wine prefix has not.
  ASSERT_EQ(wine_->run({"reg", "add", "HKCU\\Software\\Classes", "/f"}, QUIET).exit_status, 0);
  const std::set<std::string> files_before = files_under(profile_);
  const std::set<std::string> registry_before = user_registry(*wine_, "before");

  const long long install_ms = install();
  const std::set<std::string> files_installed = files_under(profile_);
  const std::set<std::string> registry_installed = user_registry(*wine_, "installed");

  // The packaged program, byte for byte, and its uninstaller in the user's programs folder.
  EXPECT_EQ(read_file(install_dir_ / "quillmere-connector.exe"),
            read_file(PACKAGE_BUILD_DIR / "quillmere-connector.exe"));
  EXPECT_TRUE(fs::exists(install_dir_ / "uninstall.exe"));
  // The Start-menu entry opens a normal window; the one in the Startup folder a minimised one
  // (SW_SHOWMINNOACTIVE, what "Run: Minimized" stores).
  const fs::path programs =
      profile_ / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  const fs::path menu_entry = programs / "Quillmere Connector.lnk";
  const fs::path startup_entry = programs / "StartUp" / "Quillmere Connector.lnk";
  EXPECT_EQ(show_command(menu_entry), 1);
  EXPECT_EQ(show_command(startup_entry), 7);
  EXPECT_TRUE(holds_utf16(menu_entry, installed_));
  EXPECT_TRUE(holds_utf16(startup_entry, installed_));

  // The scheme exactly as the packaged program registers itself.
  const std::string command = app::_protocol_command(installed_, true);
  const std::string uninstaller =
      "\"" + wine_->user_profile() + "\\AppData\\Local\\Programs\\Quillmere Connector\\uninstall.exe\"";
  for (const std::string& value : {
           exported(app::PROTOCOL_KEY, "", "URL:Quillmere Protocol"),
           exported(app::PROTOCOL_KEY, "URL Protocol", ""),
           exported(app::PROTOCOL_COMMAND_KEY, "", command),
           // The entry in the user's installed apps.
           exported(UNINSTALL_KEY, "DisplayName", "Quillmere Connector"),
           exported(UNINSTALL_KEY, "DisplayVersion", std::string(common::VERSION)),
           exported(UNINSTALL_KEY, "UninstallString", uninstaller),
           exported(UNINSTALL_KEY, "QuietUninstallString", uninstaller + " /S"),
       }) {
    EXPECT_TRUE(registry_installed.contains(value)) << value << " in\n"
                                                    << difference(registry_before, registry_installed);
  }

  // The user's settings: a port of the test's and the red channel routed to TradingView.
  const int port = free_port();
  write_file(profile_ / SETTINGS,
             R"({"port": )" + std::to_string(port) + R"(, "channel_routing": {"red": "tradingview"}})");
  Target chart = open_target("AAPL - TradingView");

  // The session starts: Wine's wineboot opens what the Startup folder holds, as Explorer does at logon.
  ASSERT_EQ(wine_->run({"wineboot"}, QUIET).exit_status, 0);
  const std::string listening = "listening on ws://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(eventually([&] { return read_file(profile_ / LOG).find(listening) != std::string::npos; }, 60s))
      << read_file(profile_ / LOG);
  // Its registration was current: no "registered quillmere://" line, no "could not register quillmere://".
  EXPECT_EQ(read_file(profile_ / LOG).find("quillmere://"), std::string::npos) << read_file(profile_ / LOG);

  // The web app's page: the packaged build answers and types.
  {
    TcpClient client(port);
    auto upgraded = upgrade(client);
    ASSERT_TRUE(upgraded.has_value());
    EXPECT_NE(upgraded->hello.find(R"("os": "Windows")"), std::string::npos) << upgraded->hello;
    EXPECT_NE(upgraded->hello.find(R"("packaged": true)"), std::string::npos) << upgraded->hello;
    ASSERT_TRUE(client.send(client_frame(1, link("aapl", "tradingview", "nasdaq"))));
    auto ack = read_server_frame(client);
    ASSERT_TRUE(ack.has_value());
    EXPECT_NE(ack->payload.find(R"("ok": true)"), std::string::npos) << ack->payload;
    EXPECT_EQ(XSession::read_recording(chart.received, 12), "NASDAQ:AAPL\n");
  }

  // A link clicked in a browser: the shell starts the registered command with the link in place of %1.
  // Windows merges the user's classes into the classes root; Wine 8 does not, so the test merges the
  // scheme's key, as the installer wrote it, and takes it out again.
  ASSERT_EQ(
      wine_->run({"reg", "copy", "HKCU\\Software\\Classes\\quillmere", "HKCR\\quillmere", "/s", "/f"}, QUIET)
          .exit_status,
      0);
  WineRun clicked = wine_->run({"start", "/wait", "quillmere://link/msft?channel=red"}, QUIET);
  EXPECT_EQ(clicked.exit_status, 0) << clicked.output;
  EXPECT_EQ(XSession::read_recording(chart.received, 17), "NASDAQ:AAPL\nMSFT\n") << read_file(profile_ / LOG);
  EXPECT_NE(read_file(profile_ / LOG).find("protocol dispatch: MSFT -> tradingview OK"), std::string::npos)
      << read_file(profile_ / LOG);
  EXPECT_EQ(wine_->run({"reg", "delete", "HKCR\\quillmere", "/f"}, QUIET).exit_status, 0);

  // The silent uninstall, with the connector running: it is stopped, and every file and key the
  // installer made goes; the user's settings and log stay.
  const auto uninstall_start = Clock::now();
  start_uninstall();
  std::set<std::string> expected_files = files_before;
  expected_files.insert({SETTINGS, LOG});
  EXPECT_TRUE(eventually([&] { return files_under(profile_) == expected_files; }, 60s))
      << difference(expected_files, files_under(profile_));
  const long long uninstall_ms = ms_since(uninstall_start);
  EXPECT_TRUE(eventually([&] { return !port_open(port); }, 10s)) << "the connector still listens";
  const std::set<std::string> registry_after = user_registry(*wine_, "after");
  EXPECT_EQ(registry_after, registry_before) << difference(registry_before, registry_after);
  EXPECT_NE(read_file(profile_ / SETTINGS).find(R"("port": )" + std::to_string(port)), std::string::npos);

  std::cout << "[ figures  ] installer " << fs::file_size(installer()) << " bytes; silent install "
            << install_ms << " ms; silent uninstall until its last file was gone " << uninstall_ms << " ms\n"
            << "[ figures  ] the install added\n"
            << difference(files_before, files_installed) << difference(registry_before, registry_installed)
            << "[ figures  ] left after the uninstall (expected: the settings and the log)\n"
            << difference(files_before, files_under(profile_)) << difference(registry_before, registry_after);
}

TEST_F(WindowsInstaller, AnUpdateStopsTheRunningCopyAndTheUninstallerLeavesASchemeTakenOver) {
  install();
  const int port = free_port();
  WineEnv env = QUIET;
  env["QUILLMERE_CONNECTOR_PORT"] = std::to_string(port);
  auto running = wine_->start({(install_dir_ / "quillmere-connector.exe").string()}, env);
  ASSERT_TRUE(running->wait_for_output("listening on ws://127.0.0.1:" + std::to_string(port), 60s))
      << running->output();

  // Installing again replaces the program: the running copy holds it, so the installer ends it first
  // (ended, not stopped with Ctrl+C: no "stopped" line).
  install();
  EXPECT_TRUE(running->wait(30s).has_value())
      << "the installed connector was not stopped: " << running->output();
  EXPECT_EQ(running->output().find(" stopped"), std::string::npos) << running->output();

  // Another copy of the program takes the scheme over at its own registration; the uninstaller leaves
  // that registration alone and removes the rest.
  WineRun taken = wine_->run({development_build(), "--register-protocol"}, QUIET);
  ASSERT_EQ(taken.exit_status, 0) << taken.output;
  start_uninstall();
  EXPECT_TRUE(eventually([&] { return !fs::exists(install_dir_) && !uninstaller_copy_left(); }, 60s))
      << "left: " << difference({}, files_under(install_dir_))
      << difference({}, files_under(profile_ / "Temp"));
  const std::string other = app::_protocol_command(WinePrefix::windows_path(development_build()), false);
  EXPECT_NE(reg_query(app::PROTOCOL_COMMAND_KEY).find("REG_SZ    " + other + "\r\n"), std::string::npos);
  EXPECT_EQ(wine_->run({"reg", "query", UNINSTALL_KEY}, QUIET).exit_status, 1);
  EXPECT_FALSE(fs::exists(profile_ / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
                          "Programs" / "StartUp" / "Quillmere Connector.lnk"));
  EXPECT_EQ(wine_->run({development_build(), "--unregister-protocol"}, QUIET).exit_status, 0);
}

}  // namespace
}  // namespace quillmere::testing_support
