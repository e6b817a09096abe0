// What a local process or a damaged file can do to the running program: endless settings files, a
// descriptor flood, a console nobody reads, two links at once, a forged origin. Each runs the built
// program as a user would and checks that it keeps serving.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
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

  // A page upgrades on the client's connection, sends a dry-run link and gets its ack.
  static void expect_dry_run_served(TcpClient& client) {
    ASSERT_TRUE(testing_support::upgrade(client));
    ASSERT_TRUE(client.send(link_frame("AAPL", "tradingview", true)));
    const auto ack = testing_support::read_server_frame(client);
    ASSERT_TRUE(ack) << "the server serves";
    EXPECT_EQ(ack->payload, R"({"type": "ack", "symbol": "AAPL", "dryRun": true})");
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

  // Pages that upgrade and stay, until the server has no descriptor left and its queue is full as well.
  // Their requests came, so none of them is ended to make room: the server waits for them to close.
  std::vector<int> flood;
  const std::string upgrade = testing_support::upgrade_request("http://localhost");
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_within(port_, 2500ms);
    if (fd < 0) break;
    flood.push_back(fd);
    ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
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
  EXPECT_EQ(run.out.find("sent no request"), std::string::npos) << "no page was ended to make room";
}

// Raises this process's own descriptor limit for the life of the object (the flood below needs more than
// the common 1024); restores it afterwards.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit raised = before_;
    if (raised.rlim_cur < wanted) raised.rlim_cur = std::min(wanted, raised.rlim_max);
    raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0 && raised.rlim_cur >= wanted;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  bool raised() const { return raised_; }
  rlim_t hard() const { return before_.rlim_max; }

 private:
  rlimit before_{};
  bool raised_ = false;
};

// The seconds from connecting until the hello of an upgraded connection has arrived; nothing when it has
// not come within the limit (or the connection was refused or ended). The connection stays open, in
// `pages`.
std::optional<double> seconds_to_hello(int port, std::chrono::milliseconds limit, std::vector<int>& pages) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = connect_within(port, limit);
  if (fd < 0) return std::nullopt;
  const std::string request = testing_support::upgrade_request("http://localhost");
  std::string got;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    while (got.find("\"type\": \"hello\"") == std::string::npos) {
      const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start);
      pollfd entry{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) break;
      char chunk[1024];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pages.push_back(fd);
  if (got.find("\"type\": \"hello\"") == std::string::npos) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many connections wait on the program's listening socket at 127.0.0.1:port for it to accept them.
// For a listening socket the kernel shows that count as rx_queue.
std::size_t accept_queue_length(int port) {
  std::ifstream table("/proc/net/tcp");
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues;
    fields >> slot >> local_address >> remote_address >> state >> queues;
    if (local_address == local && state == "0A") return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return 0;
}

// Local connections that never send a request head. They go in a few at a time, each batch once the
// program has taken the one before off its listening queue: a connection that finds the queue full is
// lost at once (the client believes it is connected, the server never hears of it again) and would
// hold nothing.
std::vector<int> idle_connections(int port, std::size_t count) {
  std::vector<int> idle;
  bool stuck = false;
  while (idle.size() < count && !stuck) {
    for (int i = 0; i < 4 && idle.size() < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      idle.push_back(fd);
    }
    const auto drained_by = std::chrono::steady_clock::now() + 3s;
    for (std::size_t i = idle.size() - std::min<std::size_t>(idle.size(), 4); i < idle.size(); ++i) {
      pollfd entry{idle[i], POLLOUT, 0};
      ::poll(&entry, 1, 3000);
    }
    while (accept_queue_length(port) != 0 && !stuck) {
      stuck = std::chrono::steady_clock::now() > drained_by;
      std::this_thread::sleep_for(1ms);
    }
  }
  std::printf("%zu idle connections made; %s\n", idle.size(),
              stuck ? "the program stopped taking them" : "the program took every one");
  return idle;
}

bool ended_by_server(int fd) {
  pollfd entry{fd, POLLIN, 0};
  char byte = 0;
  return ::poll(&entry, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(LocalFaults, IdleConnectionsMakeRoomForTheWebAppAtTheDescriptorLimit) {
  constexpr std::size_t kIdle = 1100;
  const DescriptorLimit limit(kIdle + 200);
  if (!limit.raised()) GTEST_SKIP() << "needs " << kIdle + 200 << " descriptors; the hard limit is " << limit.hard();
  // The common desktop limit.
  RunningProgram program({}, env(), {"/usr/bin/prlimit", "--nofile=1024:1024", "--"});
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  // A page that is open before the flood: it must never be ended to make room.
  TcpClient page(port_);
  ASSERT_TRUE(testing_support::upgrade(page));

  // Local connections that never send a request head, more than the program has descriptors for.
  const std::vector<int> idle = idle_connections(port_, kIdle);

  // New web app pages, one after another, each staying open: every one of them needs room.
  constexpr int kPages = 40;
  std::vector<int> pages;
  double slowest = 0;
  for (int i = 0; i < kPages; ++i) {
    const auto hello = seconds_to_hello(port_, 8s, pages);
    ASSERT_TRUE(hello) << "page " << i << " got no hello within 8 s";
    slowest = std::max(slowest, *hello);
  }
  std::printf("with %zu idle connections and a limit of 1024 descriptors, %d new web app pages got their hello; "
              "the slowest after %.3f s\n",
              kIdle, kPages, slowest);
  EXPECT_TRUE(ended_by_server(idle.front())) << "the oldest idle connection made room";
  const std::size_t ended =
      static_cast<std::size_t>(std::count_if(idle.begin(), idle.end(), [](int fd) { return ended_by_server(fd); }));
  std::printf("%zu idle connections were ended to make room\n", ended);

  // The page from before the flood is still served.
  ASSERT_TRUE(page.send(link_frame("AAPL", "tradingview", true)));
  const auto ack = testing_support::read_server_frame(page);
  ASSERT_TRUE(ack) << "the page that had upgraded was ended";
  EXPECT_EQ(Json::parse(ack->payload)["dryRun"], true) << ack->payload;

  for (const int fd : pages) ::close(fd);
  for (const int fd : idle) ::close(fd);
  const auto run = program.stop(SIGTERM);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(std::regex_search(home_.read_log(), std::regex(" closing \\d+ connections that have sent no request, "
                                                             "oldest first, to make room \\(Too many open files\\)\n")))
      << run.out.substr(0, 3000);
}

// The threads that the processes of a user run now, as the system counts them against the user's limit;
// with `only`, those of that process alone.
int threads_of_user(uid_t user, std::optional<int> only = std::nullopt) {
  int threads = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (only && name != std::to_string(*only)) continue;
    std::ifstream status(entry.path() / "status");
    uid_t real_user = 0;
    bool of_user = false;
    int count = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) of_user = std::istringstream(line.substr(4)) >> real_user && real_user == user;
      if (line.rfind("Threads:", 0) == 0) count = std::stoi(line.substr(8));
    }
    if (of_user) threads += count;
  }
  return threads;
}

// Threads run out long before descriptors on a common desktop (the limits on processes and on memory
// maps allow some tens of thousands; descriptors, a million). Then the connections that never sent a
// request make room as well, and the web app's page that came in just then is served.
TEST_F(LocalFaults, IdleConnectionsMakeRoomForTheWebAppWhenNoThreadCanStart) {
  // A limit on threads holds only for a user without the administrator's rights: the program runs as
  // the unprivileged user, under a limit of 48 threads.
  constexpr uid_t kUser = 65534;
  constexpr int kThreadLimit = 48;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user of its own";
  if (threads_of_user(kUser) != 0) GTEST_SKIP() << "the unprivileged user runs other processes now";
  fs::permissions(home_.path(), fs::perms::all);
  fs::permissions(tools_, fs::perms::all);
  const fs::path program = home_.path() / "quillmere-connector";  // where the unprivileged user can run it
  fs::copy_file(QUILLMERE_PROGRAM, program);
  RunningProgram running("/usr/bin/setpriv",
                         {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser), "--clear-groups",
                          "/usr/bin/prlimit", "--nproc=" + std::to_string(kThreadLimit), "--", program.string()},
                         env());
  ASSERT_TRUE(running.wait_for_output("config: ")) << running.output();
  const auto program_threads = [&] { return threads_of_user(kUser, running.pid()); };

  // Each page comes in when every thread the limit allows is in use, so that its own connection's
  // thread cannot start: idle connections first, each until its thread runs.
  std::vector<int> idle;
  std::vector<int> pages;
  for (int page = 0; page < 3; ++page) {
    while (program_threads() < kThreadLimit && idle.size() < 500) {
      const int before = program_threads();
      const int fd = connect_within(port_, 3s);
      ASSERT_GE(fd, 0);
      idle.push_back(fd);
      const auto deadline = std::chrono::steady_clock::now() + 2s;
      while (program_threads() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    }
    ASSERT_EQ(program_threads(), kThreadLimit);
    EXPECT_TRUE(seconds_to_hello(port_, 8s, pages)) << "page " << page << " got no hello within 8 s";
  }
  EXPECT_TRUE(ended_by_server(idle.front())) << "the oldest idle connection made room";

  for (const int fd : pages) ::close(fd);
  for (const int fd : idle) ::close(fd);
  const auto run = running.stop(SIGTERM);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(std::regex_search(home_.read_log(), std::regex(" closing \\d+ connections that have sent no request, "
                                                             "oldest first, to make room \\(Resource temporarily "
                                                             "unavailable\\)\n")))
      << run.out.substr(0, 3000);
}

TEST_F(LocalFaults, ANulByteMakesJsonInvalidInTheSettingsAndInALink) {
  // The JSON reader stops at a NUL; what follows it must count all the same.
  home_.write_config(std::string("{\"port\":8080}\0junk", 18));
  const auto check = testing_support::run_program({"--self-check"}, env(), 10s);
  const auto brace = check.out.find('{');
  ASSERT_NE(brace, std::string::npos) << check.out;
  EXPECT_NE(check.out.substr(0, brace).find(" config unreadable ("), std::string::npos) << check.out.substr(0, brace);
  EXPECT_EQ(Json::parse(check.out.substr(brace))["port"], 47339);

  home_.write_config("{}");
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  TcpClient client(port_);
  ASSERT_TRUE(testing_support::upgrade(client));
  const std::string link = R"({"type": "link", "symbol": "NUL", "target": "tradingview", "dryRun": true})";
  ASSERT_TRUE(client.send(testing_support::client_frame(1, link + std::string("\0junk", 5))));
  ASSERT_TRUE(client.send(link_frame("AAPL", "tradingview", true)));
  const auto ack = testing_support::read_server_frame(client);
  ASSERT_TRUE(ack);
  EXPECT_EQ(Json::parse(ack->payload)["symbol"], "AAPL") << "the first ack answers the second message";
  client.close();
  const auto run = program.stop(SIGTERM);
  EXPECT_NE(run.out.find(": not JSON\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("would type NUL"), std::string::npos) << run.out;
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

TEST_F(LocalFaults, AStopEndsTheServerAtOnceWhileNobodyReadsTheConsole) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    fs::remove(home_.log_path());
    RunningProgram program({}, env());
    ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
    // From here on nobody reads the program's standard output: its pipe fills after about 64 KiB.
    TcpClient client(port_);
    ASSERT_TRUE(testing_support::upgrade(client));
    int acks = 0;
    for (; acks < 3000; ++acks) {
      if (!client.send(link_frame("AAPL", "tradingview", true)) || !testing_support::read_server_frame(client)) break;
    }
    ASSERT_EQ(acks, 3000);

    const auto start = std::chrono::steady_clock::now();
    const bool ended = program.ends_unread(signal_number, 5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(ended) << "still running 5 s after the signal: it waits for its console";
    std::printf("[          ] ended %lld ms after the signal\n", static_cast<long long>(took.count()));
    EXPECT_EQ(program.wait().exit_status, 0);

    // The file has the stop, and one note for whatever the console never showed.
    const std::string log = home_.read_log();
    EXPECT_NE(log.find(" stopped\n"), std::string::npos) << log.substr(log.size() > 500 ? log.size() - 500 : 0);
    std::smatch note;
    ASSERT_TRUE(std::regex_search(log, note, std::regex(" \\(the console took no more output: (\\d+) log lines "
                                                        "not shown there\\)\n")))
        << log.substr(log.size() > 500 ? log.size() - 500 : 0);
    EXPECT_GT(std::stoi(note[1]), 0);
    EXPECT_EQ(count_of(log, "(the console took no more output: "), 1u);
  }
}

// A console full before the program starts (a pipe that its reader left full): the banner and the start
// lines cannot go out, and while the server starts interrupts wait for the accept loop.
TEST_F(LocalFaults, AConsoleFullFromTheStartHoldsUpNeitherTheServerNorTheStop) {
  const fs::path fifo = home_.path() / "console";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The shell keeps the FIFO open for reading and writing, so that nobody's open waits and the pipe never
  // breaks, fills it with a pipe's worth of bytes (64 KiB) and gives it to the program as its output.
  const std::string fill = "exec 3<>\"$0\"; printf '%65536s' '' >&3; exec \"$@\" >&3 3>&-";
  RunningProgram program({}, env(), {"/bin/bash", "-c", fill, fifo.string()});
  ASSERT_TRUE(log_gets(" listening on ws://127.0.0.1:")) << "the start waits for the console";
  TcpClient client(port_);
  expect_dry_run_served(client);
  client.close();
  ASSERT_TRUE(log_gets("client disconnected: "));

  const auto run = program.stop(SIGINT);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(home_.read_log().find(" stopped\n"), std::string::npos) << home_.read_log();
}

TEST_F(LocalFaults, ALogPathThatIsNoRegularFileIsSaidOnceAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO that nobody reads", [&] { ASSERT_EQ(::mkfifo(home_.log_path().c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(home_.log_path()); }},
      {"a device", [&] { fs::create_symlink("/dev/null", home_.log_path()); }},
  };
  const std::string said = " log file " + home_.log_path().string() +
                           " is not a regular file \u2014 logging to the console only\n";
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home_.log_path());
    row.make();
    RunningProgram program({}, env());
    ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
    TcpClient client(port_);
    ASSERT_NO_FATAL_FAILURE(expect_dry_run_served(client));
    client.close();
    ASSERT_TRUE(program.wait_for_output("client disconnected: ")) << program.output();
    const auto run = program.stop(SIGINT);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.out.ends_with(" stopped\n")) << run.out;
    EXPECT_EQ(count_of(run.out, said), 1u) << run.out;

    // A link ends with its own status too.
    const auto link = testing_support::run_program({"quillmere://link/1BAD"}, env(), 10s);
    EXPECT_EQ(link.exit_status, 2) << link.out;
    EXPECT_NE(link.out.find(" bad protocol URL: 'quillmere://link/1BAD'\n"), std::string::npos) << link.out;
    EXPECT_EQ(count_of(link.out, said), 1u) << link.out;
  }
}

// A log file at the file size limit (ulimit -f) loses its lines, not the server: the write that would
// go past the limit fails instead of ending the process, and the part of a line that fitted is taken back.
TEST_F(LocalFaults, ALogFileAtTheFileSizeLimitCostsItsLinesNotTheServer) {
  const std::string before = std::string(4089, 'x') + "\n";
  testing_support::write_file(home_.log_path(), before);
  RunningProgram program({}, env(), {"/usr/bin/prlimit", "--fsize=4096", "--"});
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();
  TcpClient client(port_);
  ASSERT_NO_FATAL_FAILURE(expect_dry_run_served(client));
  const auto run = program.stop(SIGINT);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find(" dry-run: would type AAPL into tradingview (channel default)\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(home_.read_log(), before) << "no torn line at the end of the file";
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
                                               "type --clearmodifiers --delay 12 -- AAPL",
                                               "key Return"};
  const std::vector<std::string> tws = {"search --name " + front + "Trader\\ Workstation" + back,
                                        "windowactivate --sync 222",
                                        "getwindowfocus",
                                        "getactivewindow",
                                        "type --clearmodifiers --delay 12 -- MSFT",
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
