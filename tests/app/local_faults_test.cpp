// What a local process or a damaged file can do to the running program: endless settings files, a
// descriptor flood, a console nobody reads, two links at once, a forged origin. Each runs the built
// program as a user would and checks that it keeps serving.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/log_safe.h"
#include "support/program_run.h"
#include "support/tcp_client.h"
#include "support/temp_home.h"
#include "support/ws_client.h"

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvChanges;
using testing_support::RunningProgram;
using testing_support::TcpClient;
using testing_support::TempHome;

std::string link_frame(const std::string& symbol, const std::string& target, bool dry_run) {
  return testing_support::client_frame(1, R"({"type": "link", "symbol": ")" + symbol + R"(", "target": ")" + target +
                                              R"(")" + (dry_run ? R"(, "dryRun": true})" : "}"));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LocalFaults : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(tools_); }

  // No typing tool on the search path unless a test puts one into tools_.
  EnvChanges env() const {
    return {{"HOME", home_.path().string()},
            {"QUILLMERE_CONNECTOR_PORT", std::to_string(port_)},
            {"PATH", tools_.string()}};
  }

  bool status_page_answers() const {
    try {
      TcpClient visit(port_);
      visit.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      return visit.read_to_end().find("Quillmere Connector v0.5.2 is running") != std::string::npos;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Waits until the log file holds `text`.
  bool log_gets(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(home_.log_path()) && home_.read_log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TempHome home_;
  fs::path tools_ = home_.path() / "tools";
  int port_ = testing_support::free_port();
};

TEST_F(LocalFaults, ASettingsPathThatIsNoRegularFileIsUnreadableAtOnce) {
  const fs::path fifo = home_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = home_.path() / "large.json";
  testing_support::write_file(large, "{" + std::string(5 * 1024 * 1024, ' ') + "}");
  struct Case {
    const char* name;
    fs::path target;
    std::string problem;
  } cases[] = {
      {"a link to /dev/zero (an endless read)", "/dev/zero", "not a regular file"},
      {"a link to a FIFO without a writer (a wait for ever)", fifo, "not a regular file"},
      {"a file of 5 MiB", large, "larger than 4194304 bytes"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(home_.config_path());
    fs::create_symlink(row.target, home_.config_path());
    const auto run = testing_support::run_program({"--self-check"}, env(), 10s);
    EXPECT_EQ(run.exit_status, 0);
    const auto brace = run.out.find('{');
    ASSERT_NE(brace, std::string::npos) << run.out;
    EXPECT_NE(run.out.substr(0, brace).find(" config unreadable (" + row.problem + "); using defaults\n"),
              std::string::npos)
        << run.out.substr(0, brace);
    EXPECT_EQ(Json::parse(run.out.substr(brace))["port"], 47339);
  }
}

// A connection that either completes within the time or is given up (the listener's queue is full). The
// time covers one resent SYN: the system drops one now and then even while the server keeps up.
int connect_within(int port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  pollfd entry{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (errno == EINPROGRESS && ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 &&
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
    return fd;
  }
  ::close(fd);
  return -1;
}

TEST_F(LocalFaults, ADescriptorFloodPassesAndTheServerAnswersAfterwards) {
  // A hard limit as low as the soft one: raising the soft limit at start cannot help here.
  RunningProgram program({}, env(), {"/usr/bin/prlimit", "--nofile=64:64", "--"});
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  // Idle connections until the server has no descriptor left and its queue is full as well.
  std::vector<int> flood;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_within(port_, 2500ms);
    if (fd < 0) break;
    flood.push_back(fd);
  }
  EXPECT_GT(flood.size(), 50u);
  EXPECT_LT(flood.size(), 200u) << "the limit was not reached";
  const std::string pressure = "cannot take new connections for now; waiting for open ones to close (";
  ASSERT_TRUE(log_gets(pressure + "Too many open files)\n")) << home_.read_log();
  std::this_thread::sleep_for(500ms);  // several more tries of accept
  EXPECT_EQ(count_of(home_.read_log(), pressure), 1u) << "one line for the whole episode";

  for (const int fd : flood) ::close(fd);
  bool answered = false;
  for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
    answered = status_page_answers();
    if (!answered) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(answered) << "a new client is served once the flood has closed";
  const auto run = program.stop(SIGTERM);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.find("Could not start"), std::string::npos) << run.out.substr(0, 2000);
}

TEST_F(LocalFaults, AConsoleThatNobodyReadsHoldsUpNoDispatch) {
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  // From here on nobody reads the program's standard output: its pipe fills after about 64 KiB.
  TcpClient client(port_);
  ASSERT_TRUE(testing_support::upgrade(client));
  constexpr int kLinks = 3000;
  int acks = 0;
  for (; acks < kLinks; ++acks) {
    if (!client.send(link_frame("AAPL", "tradingview", true))) break;
    if (!testing_support::read_server_frame(client)) break;
  }
  EXPECT_EQ(acks, kLinks) << "every dry run was answered";
  client.close();

  ASSERT_TRUE(log_gets("client disconnected: "));
  EXPECT_EQ(count_of(home_.read_log(), " dry-run: would type AAPL into tradingview (channel default)\n"),
            static_cast<std::size_t>(kLinks))
      << "the log file has every line";

  // Reading again: the console gets what it can, says how much it missed, and the stop comes last.
  const auto run = program.stop(SIGTERM);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\\(the console fell behind: \\d+ log lines not shown here; "
                                                    "the log file has them all\\)\n")))
      << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
  EXPECT_TRUE(run.out.ends_with(" stopped\n")) << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
}

TEST_F(LocalFaults, TwoLinksAtOnceTypeOneAfterTheOther) {
  // A slow stand-in for xdotool that notes when each call begins and ends; the window it activated last
  // has the focus.
  const fs::path calls = home_.path() / "calls.log";
  const fs::path focus = home_.path() / "focus";
  const fs::path xdotool = tools_ / "xdotool";
  std::ofstream(xdotool) << "#!/bin/sh\n"
                            "printf '%s begin %s\\n' \"$(/bin/date +%s.%N)\" \"$*\" >> '" + calls.string() + "'\n"
                            "case \"$1 $3\" in\n"
                            "  'search '*Lightspeed*) echo 111 ;;\n"
                            "  search*) echo 222 ;;\n"
                            "  windowactivate*) echo \"$3\" > '" + focus.string() + "' ;;\n"
                            "  getwindowfocus*|getactivewindow*) /bin/cat '" + focus.string() + "' ;;\n"
                            "esac\n"
                            "/bin/sleep 0.2\n"
                            "printf '%s end %s\\n' \"$(/bin/date +%s.%N)\" \"$*\" >> '" + calls.string() + "'\n";
  fs::permissions(xdotool, static_cast<fs::perms>(0755));

  // No display: the windows are the stand-in's.
  EnvChanges changes = env();
  changes["DISPLAY"] = std::nullopt;
  RunningProgram program({}, changes);
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  TcpClient first(port_);
  TcpClient second(port_);
  ASSERT_TRUE(testing_support::upgrade(first));
  ASSERT_TRUE(testing_support::upgrade(second));
  ASSERT_TRUE(first.send(link_frame("AAPL", "lightspeed", false)));
  ASSERT_TRUE(second.send(link_frame("MSFT", "tws", false)));
  for (TcpClient* client : {&first, &second}) {
    const auto ack = testing_support::read_server_frame(*client);
    ASSERT_TRUE(ack);
    EXPECT_EQ(Json::parse(ack->payload)["ok"], true) << ack->payload;
  }
  program.stop(SIGTERM);

  // No call begins before the one before it has ended, and each dispatch's calls come together.
  std::vector<std::string> begun;
  std::string open_call;
  for (const std::string& line : lines_of(testing_support::read_file(calls))) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, std::regex("[0-9.]+ (begin|end) (.*)"))) << line;
    if (parts[1] == "begin") {
      EXPECT_EQ(open_call, "") << "'" << parts[2] << "' began while '" << open_call << "' ran";
      open_call = parts[2];
      begun.push_back(parts[2]);
    } else {
      open_call = "";
    }
  }
  const std::string front = "(^|[^[:alnum:]])";
  const std::string back = "([^[:alnum:]]|$)";
  const std::vector<std::string> lightspeed = {"search --name " + front + "Lightspeed" + back,
                                               "windowactivate --sync 111",
                                               "getwindowfocus",
                                               "getactivewindow",
                                               "type --clearmodifiers --delay 12 AAPL",
                                               "key Return"};
  const std::vector<std::string> tws = {"search --name " + front + "Trader\\ Workstation" + back,
                                        "windowactivate --sync 222",
                                        "getwindowfocus",
                                        "getactivewindow",
                                        "type --clearmodifiers --delay 12 MSFT",
                                        "key Return"};
  std::vector<std::string> one_order = lightspeed;
  one_order.insert(one_order.end(), tws.begin(), tws.end());
  std::vector<std::string> other_order = tws;
  other_order.insert(other_order.end(), lightspeed.begin(), lightspeed.end());
  EXPECT_TRUE(begun == one_order || begun == other_order) << testing_support::read_file(calls);
}

TEST_F(LocalFaults, AnOriginCannotForgeALogLine) {
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  {
    // Admitted: it begins with an allowed origin and a colon.
    TcpClient client(port_);
    ASSERT_TRUE(testing_support::upgrade(client, "http://localhost:1\n2001-01-01 00:00:00 forged line"));
  }
  ASSERT_TRUE(log_gets("client disconnected: "));
  program.stop(SIGTERM);
  const std::string log = home_.read_log();
  for (const std::string& line : lines_of(log)) {
    EXPECT_FALSE(line.starts_with("2001-01-01")) << line;
    EXPECT_TRUE(common::printable_utf8(line)) << line;
  }
  EXPECT_NE(log.find(" (origin 'http://localhost:1\\n2001-01-01 00:00:00 forged line')\n"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace quillmere::app
