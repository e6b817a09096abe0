// The link server's race: the connector against the servers a user could pick instead, driven by one
// client, interleaved round by round so that whatever else the machine does touches every system alike.
// It prints figures and asserts nothing, except that the connector's log file stays whole.
//
//   race [--rounds N] [--connector PATH] [--old PATH] [--beast PATH] [--tcp PATH] [--only NAMES]
//   race drive PORT MESSAGES [CONNECTIONS]
//                                 MESSAGES dry-run links over one connection (or more), each sent when
//                                 the ack of the last one came: for strace or perf on a connector that
//                                 runs already
//
// Systems: the connector (dry-run links, standard output to /dev/null, log file on disk), optionally an
// older build of it, a Boost.Beast synchronous server, a Node `ws` server, a Python `websockets` server,
// and raw TCP ping-pong as the floor. The peers answer with a hello and a reply of the ack's size,
// without parsing or logging. Measures per round: round trip p50 and p99 on one connection; messages per
// second on 1, 8 and 64 connections (each sends its next message when the reply to the last one came);
// server CPU per message; resident memory holding 1000 idle connections; exec to the first hello. Before
// the rounds, what the machine charges for a system call, for a hand-off to a sleeping thread and for a
// log line appended to a file opened and closed for it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "machine_costs.h"
#include "race_net.h"

extern char** environ;

namespace quillmere::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int WARM_UP_MESSAGES = 500;
constexpr int TIMED_MESSAGES = 5000;
constexpr auto THROUGHPUT_DURATION = 2s;
constexpr int IDLE_CONNECTIONS = 1000;
constexpr std::size_t MESSAGE_BYTES = 75;
constexpr std::size_t REPLY_BYTES = 49;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "race: %s\n", what.c_str());
  std::exit(1);
}

double micros(Clock::duration span) { return std::chrono::duration<double, std::micro>(span).count(); }

// ---------------------------------------------------------------------------------------------------
// Messages. Each connection of a connector has its own number, and each message a turn 0-35: both are
// in the symbol, so that the log check can follow every connection's lines in order.

char digit36(int value) { return "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36]; }

std::string symbol_for(int connection, int turn) {
  return std::string{'Q', digit36(connection / 36), digit36(connection % 36), digit36(turn)};
}

std::string link_message(const std::string& symbol) {
  return R"({"type": "link", "symbol": ")" + symbol + R"(", "target": "tradingview", "dryRun": true})";
}

std::string dry_run_ack(const std::string& symbol) {
  return R"({"type": "ack", "symbol": ")" + symbol + R"(", "dryRun": true})";
}

// The peers' hello and reply: the connector's hello text, and an ack of the same size as the connector's.
const std::string PEER_HELLO =
    R"({"type": "hello", "version": "0.5.2", "targets": ["das", "tws", "webull", "lightspeed", "thinkorswim", )"
    R"("tradingview", "fidelity", "generic"], "capabilities": ["exchange_in_dispatch", "ack_ms", "das_cmd_channel", )"
    R"("macos_cgevent", "windows_focus_check", "return_focus"], "os": "Linux", "packaged": false})";
const std::string PEER_REPLY = dry_run_ack("AAPL");

// ---------------------------------------------------------------------------------------------------
// Systems

enum class Kind { connector, websocket_peer, tcp_floor };

struct System {
  std::string name;
  Kind kind = Kind::websocket_peer;
  std::vector<std::string> argv;  // "{port}" stands for the port
  std::map<std::string, std::string> env;
};

bool is_connector(const System& system) { return system.kind == Kind::connector; }

// One started server: its process, its port and, for a connector, its temporary home.
class Running {
 public:
  Running(const System& system, const fs::path& scratch) : system_(system), port_(free_port()) {
    static int serial = 0;
    dir_ = scratch / (std::to_string(++serial) + "-" + std::to_string(port_));
    fs::create_directories(dir_);
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : system.env) variables[name] = value;
    if (is_connector(system)) {
      variables["HOME"] = dir_.string();
      variables["QUILLMERE_CONNECTOR_PORT"] = std::to_string(port_);
      // The settings file exists before the timed start, as it does after a user's first run.
      spawn({system.argv[0], "--init-config"}, variables);
      wait_exit(10s);
    }
    std::vector<std::string> argv;
    for (std::string word : system.argv) {
      if (word == "{port}") word = std::to_string(port_);
      argv.push_back(word);
    }
    started_ = Clock::now();
    spawn(argv, variables);
  }

  ~Running() { stop(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  int port() const { return port_; }
  const System& system() const { return system_; }
  fs::path log_path() const { return dir_ / ".quillmere-connector.log"; }
  std::string stderr_text() const {
    std::ifstream in(dir_ / "stderr");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // SIGTERM, then SIGKILL after 5 s. True when it ended by itself within 1 s of SIGTERM.
  bool stop() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    const bool in_time = wait_exit(1s);
    if (!in_time) {
      if (!wait_exit(4s)) {
        ::kill(pid_, SIGKILL);
        wait_exit(5s);
      }
    }
    pid_ = -1;
    return in_time;
  }

  // utime + stime of the whole process, threads that ended included.
  double cpu_seconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  double resident_mib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

  bool alive() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  Clock::time_point started() const { return started_; }

 private:
  void spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& variables) {
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : variables) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    const std::string err = (dir_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) fail("cannot start " + argv[0] + ": " + std::strerror(failed));
  }

  bool wait_exit(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  const System& system_;
  int port_;
  fs::path dir_;
  pid_t pid_ = -1;
  Clock::time_point started_;
};

// ---------------------------------------------------------------------------------------------------
// Connections

class Connection {
 public:
  // Connects; for websocket systems also upgrades and reads the hello. Nothing on failure.
  static std::unique_ptr<Connection> open(int port, const System& system, int number) {
    auto fd = try_connect(port);
    if (!fd) return nullptr;
    auto connection = std::unique_ptr<Connection>(new Connection(std::move(*fd), system, number));
    if (!connection->websocket_) return connection;
    timeval limit{10, 0};
    ::setsockopt(connection->fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!send_all(connection->fd_.get(), upgrade_request(port))) return nullptr;
    std::optional<std::string> head;
    while (!(head = connection->reader_.take_head())) {
      if (!connection->fill()) return nullptr;
    }
    if (head->rfind("HTTP/1.1 101 ", 0) != 0 ||
        head->find("Sec-WebSocket-Accept: " + std::string(EXPECTED_ACCEPT)) == std::string::npos) {
      return nullptr;
    }
    auto hello = connection->read_reply_blocking();
    if (!hello || hello->first != 1 || hello->second.find(R"("type": "hello")") == std::string::npos) return nullptr;
    return connection;
  }

  int fd() const { return fd_.get(); }
  long replies() const { return replies_; }
  int number() const { return number_; }

  void set_nonblocking() { ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK); }

  bool send_next() {
    const auto turn = static_cast<std::size_t>(sent_++ % 36);
    return send_all(fd_.get(), frames_[turn]);
  }

  bool round_trip() {
    if (!send_next()) return false;
    auto reply = read_reply_blocking();
    return reply && check(*reply);
  }

  // Reads what is there without waiting; false when the connection ended or a reply was wrong.
  // `on_reply` runs once per complete reply.
  bool drain(const std::function<void()>& on_reply) {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) return false;
      reader_.append(chunk, static_cast<std::size_t>(got));
      while (auto reply = reader_.next()) {
        if (!check(*reply)) return false;
        on_reply();
      }
    }
  }

  bool awaiting_reply() const { return sent_ > replies_; }

  void close() {
    if (websocket_) send_all(fd_.get(), masked_frame("", 0x8));
    fd_.reset();
  }

 private:
  Connection(Fd fd, const System& system, int number)
      : fd_(std::move(fd)),
        websocket_(system.kind != Kind::tcp_floor),
        exact_acks_(is_connector(system)),
        number_(number),
        reader_(system.kind == Kind::tcp_floor ? REPLY_BYTES : 0) {
    for (int turn = 0; turn < 36; ++turn) {
      const std::string message = link_message(symbol_for(number, turn));
      frames_[static_cast<std::size_t>(turn)] = websocket_ ? masked_frame(message) : message;
    }
  }

  bool fill() {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      reader_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  std::optional<std::pair<int, std::string>> read_reply_blocking() {
    for (;;) {
      if (auto reply = reader_.next()) return reply;
      if (!fill()) return std::nullopt;
    }
  }

  bool check(const std::pair<int, std::string>& reply) {
    const int turn = static_cast<int>(replies_++ % 36);
    if (reply.first != 1 || reply.second.size() != REPLY_BYTES) return false;
    return !exact_acks_ || reply.second == dry_run_ack(symbol_for(number_, turn));
  }

  Fd fd_;
  bool websocket_;
  bool exact_acks_;
  int number_;
  ReplyReader reader_;
  std::array<std::string, 36> frames_;
  long sent_ = 0;
  long replies_ = 0;
};

// Numbers connections per started server, so that the log check can tell them apart.
class Connections {
 public:
  explicit Connections(const Running& server) : server_(server) {}
  std::unique_ptr<Connection> open() {
    auto connection = Connection::open(server_.port(), server_.system(), next_);
    if (!connection) fail(server_.system().name + ": connection " + std::to_string(next_) + " failed");
    ++next_;
    return connection;
  }
  // Replies received per connection number, for the log check.
  void count(const Connection& connection) { replies_[connection.number()] += connection.replies(); }
  const std::map<int, long>& replies() const { return replies_; }

 private:
  const Running& server_;
  int next_ = 0;
  std::map<int, long> replies_;
};

// ---------------------------------------------------------------------------------------------------
// Measures

struct Latency {
  double p50_us = 0;
  double p99_us = 0;
};

Latency round_trips(Connections& connections, const std::string& name) {
  auto connection = connections.open();
  std::vector<double> samples;
  samples.reserve(TIMED_MESSAGES);
  for (int i = 0; i < WARM_UP_MESSAGES + TIMED_MESSAGES; ++i) {
    const auto start = Clock::now();
    if (!connection->round_trip()) fail(name + ": a round trip failed");
    if (i >= WARM_UP_MESSAGES) samples.push_back(micros(Clock::now() - start));
  }
  connections.count(*connection);
  connection->close();
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Every connection keeps one message outstanding; one thread drives them all through epoll. Replies
// that arrive after the window are awaited (so nothing is in flight at the close) but not counted.
double messages_per_second(Connections& connections, int count, const std::string& name) {
  std::vector<std::unique_ptr<Connection>> open;
  for (int i = 0; i < count; ++i) open.push_back(connections.open());
  Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  for (std::size_t i = 0; i < open.size(); ++i) {
    open[i]->set_nonblocking();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, open[i]->fd(), &event);
  }
  long counted = 0;
  bool sending = true;
  const auto start = Clock::now();
  const auto end = start + THROUGHPUT_DURATION;
  for (auto& connection : open) {
    if (!connection->send_next()) fail(name + ": send failed");
  }
  std::array<epoll_event, 64> events{};
  for (;;) {
    const auto now = Clock::now();
    if (sending && now >= end) sending = false;
    if (!sending && std::none_of(open.begin(), open.end(), [](const auto& c) { return c->awaiting_reply(); })) break;
    if (now > end + 10s) fail(name + ": replies missing 10 s after the run");
    const int ready = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), 100);
    for (int e = 0; e < ready; ++e) {
      Connection& connection = *open[events[static_cast<std::size_t>(e)].data.u64];
      const bool fine = connection.drain([&] {
        if (!sending) return;
        ++counted;
        if (!connection.send_next()) fail(name + ": send failed");
      });
      if (!fine) fail(name + ": a connection ended or a reply was wrong during the run");
    }
  }
  for (auto& connection : open) {
    connections.count(*connection);
    connection->close();
  }
  return static_cast<double>(counted) / std::chrono::duration<double>(THROUGHPUT_DURATION).count();
}

// ---------------------------------------------------------------------------------------------------
// The connector's log file after a round: every line whole and well formed, every connection's
// dry-run lines complete and in the order of its messages.

struct LogCheck {
  long lines = 0;
  std::vector<std::string> faults;
};

LogCheck check_log(const fs::path& path, const std::map<int, long>& replies) {
  LogCheck result;
  std::ifstream in(path, std::ios::binary);
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.+))");
  const std::regex dry_run(R"(dry-run: would type Q([0-9A-Z])([0-9A-Z])([0-9A-Z]) into tradingview \(channel default\))");
  const std::regex known(R"(quillmere-connector v[0-9.]+ listening on ws://127\.0\.0\.1:\d+|config: .+ \| log: .+)"
                         R"(|client (dis)?connected: 127\.0\.0\.1:\d+( \(origin http://localhost\))?|stopped)");
  const auto value36 = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::map<int, long> seen;
  std::set<std::string> connected;
  bool started = false;
  const auto fault = [&](const std::string& text) {
    if (result.faults.size() < 5) result.faults.push_back(text);
  };
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!content.empty() && content.back() != '\n') fault("the file does not end with a line end");
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    ++result.lines;
    std::smatch parts;
    if (!std::regex_match(line, parts, stamp)) {
      fault("line " + std::to_string(result.lines) + " has no time stamp: " + line.substr(0, 120));
      continue;
    }
    const std::string message = parts[1];
    if (!started) {
      // Start warnings (no display, no typing tool) may come before the first start line.
      started = message.find(" listening on ws://") != std::string::npos;
      continue;
    }
    std::smatch symbol;
    if (std::regex_match(message, symbol, dry_run)) {
      const int number = value36(symbol.str(1)[0]) * 36 + value36(symbol.str(2)[0]);
      const int turn = value36(symbol.str(3)[0]);
      long& count = seen[number];
      if (turn != count % 36) fault("connection " + std::to_string(number) + ": turn " + std::to_string(turn) +
                                    " where " + std::to_string(count % 36) + " was due");
      ++count;
    } else if (!std::regex_match(message, known)) {
      fault("line " + std::to_string(result.lines) + " is no line of the server: " + line.substr(0, 120));
    }
  }
  if (!started) fault("no start line");
  for (const auto& [number, count] : replies) {
    const long logged = seen.count(number) ? seen.at(number) : 0;
    if (logged != count) {
      fault("connection " + std::to_string(number) + ": " + std::to_string(count) + " acks but " +
            std::to_string(logged) + " dry-run lines");
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Rounds and the table

struct Measure {
  std::string title;
  std::string unit;
  bool higher_is_better;
};

const std::vector<Measure> MEASURES = {
    {"round trip p50, 1 connection", "us", false},
    {"round trip p99, 1 connection", "us", false},
    {"messages/s, 1 connection", "/s", true},
    {"messages/s, 8 connections", "/s", true},
    {"messages/s, 64 connections", "/s", true},
    {"server CPU per message, 1 connection", "us", false},
    {"resident memory, 1000 idle connections", "MiB", false},
    {"exec to accepting (first hello)", "ms", false},
    // Not goals: they tell a server that runs out of CPU from one whose processors wait on wake-ups.
    {"server CPU per message, 64 connections", "us", false},
    {"processors idle during the 64-connection run", "%", false},
};

using Figures = std::vector<double>;  // one per measure

// The whole machine's processor time from /proc/stat, in clock ticks.
struct ProcessorTicks {
  double total = 0;
  double idle = 0;  // idle and waiting for I/O
};

ProcessorTicks processor_ticks() {
  std::ifstream in("/proc/stat");
  std::string name;
  in >> name;  // "cpu": the sum over every processor
  ProcessorTicks ticks;
  double value = 0;
  for (int field = 0; field < 8 && in >> value; ++field) {  // user nice system idle iowait irq softirq steal
    ticks.total += value;
    if (field == 3 || field == 4) ticks.idle += value;
  }
  return ticks;
}

Figures run_system(const System& system, const fs::path& scratch, std::vector<std::string>& log_faults) {
  Figures figures(MEASURES.size(), 0);
  Running server(system, scratch);
  // Exec to accepting: the first connection that is answered (for websocket systems, with its hello).
  std::unique_ptr<Connection> first;
  const auto deadline = Clock::now() + 20s;
  while (!first) {
    first = Connection::open(server.port(), system, 1295);
    if (first) break;
    if (!server.alive()) fail(system.name + " ended at start: " + server.stderr_text());
    if (Clock::now() > deadline) fail(system.name + " did not accept within 20 s: " + server.stderr_text());
    std::this_thread::sleep_for(200us);
  }
  figures[7] = micros(Clock::now() - server.started()) / 1000.0;
  first->close();

  Connections connections(server);
  const Latency latency = round_trips(connections, system.name);
  figures[0] = latency.p50_us;
  figures[1] = latency.p99_us;
  // Messages per second on count connections, and the server's CPU per message (us) during the run.
  const auto throughput = [&](int count) {
    const double cpu_before = server.cpu_seconds();
    const double rate = messages_per_second(connections, count, system.name);
    const double cpu_per_message = (server.cpu_seconds() - cpu_before) * 1e6 /
                                   (rate * std::chrono::duration<double>(THROUGHPUT_DURATION).count());
    return std::pair{rate, cpu_per_message};
  };
  std::tie(figures[2], figures[5]) = throughput(1);
  figures[3] = throughput(8).first;
  const ProcessorTicks ticks_before = processor_ticks();
  std::tie(figures[4], figures[8]) = throughput(64);
  const ProcessorTicks ticks_after = processor_ticks();
  const double ticks = ticks_after.total - ticks_before.total;
  figures[9] = ticks > 0 ? 100.0 * (ticks_after.idle - ticks_before.idle) / ticks : 0;

  {
    std::vector<std::unique_ptr<Connection>> idle;
    idle.reserve(IDLE_CONNECTIONS);
    for (int i = 0; i < IDLE_CONNECTIONS; ++i) idle.push_back(connections.open());
    std::this_thread::sleep_for(300ms);  // every connection's thread or task reaches its read
    figures[6] = server.resident_mib();
  }

  if (is_connector(system)) {
    std::this_thread::sleep_for(100ms);  // the idle connections' disconnect lines
    if (!server.stop()) log_faults.push_back(system.name + ": did not stop within 1 s of SIGTERM");
    const LogCheck check = check_log(server.log_path(), connections.replies());
    for (const auto& text : check.faults) log_faults.push_back(system.name + ": " + text);
  }
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_tables(const std::vector<System>& systems, const std::vector<std::vector<Figures>>& rounds) {
  // rounds[r][s][m]
  const std::size_t connector = 0;
  for (std::size_t m = 0; m < MEASURES.size(); ++m) {
    const Measure& measure = MEASURES[m];
    std::printf("\n%s (%s; %s is better)   median | system/connector, median of per-round ratios | rounds "
                "the connector was ahead\n",
                measure.title.c_str(), measure.unit.c_str(), measure.higher_is_better ? "higher" : "lower");
    for (std::size_t s = 0; s < systems.size(); ++s) {
      std::vector<double> values, ratios;
      int ahead = 0;
      for (const auto& round : rounds) {
        values.push_back(round[s][m]);
        ratios.push_back(round[s][m] / round[connector][m]);
        const bool better = measure.higher_is_better ? round[connector][m] > round[s][m] : round[connector][m] < round[s][m];
        ahead += better ? 1 : 0;
      }
      if (s == connector) {
        std::printf("  %-22s %12.1f\n", systems[s].name.c_str(), median(values));
      } else {
        std::printf("  %-22s %12.1f   %6.2f   %d/%zu\n", systems[s].name.c_str(), median(values), median(ratios), ahead,
                    rounds.size());
      }
    }
  }
}

// The goals, each as the median of per-round ratios.
void print_goals(const std::vector<System>& systems, const std::vector<std::vector<Figures>>& rounds) {
  const auto index = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t s = 0; s < systems.size(); ++s) {
      if (systems[s].name == name) return s;
    }
    return std::nullopt;
  };
  const auto ratio = [&](std::size_t s, std::size_t m) {
    std::vector<double> ratios;
    for (const auto& round : rounds) ratios.push_back(round[0][m] / round[s][m]);
    return median(ratios);
  };
  std::printf("\ngoals (connector/other, median of per-round ratios)\n");
  for (const char* name : {"Node ws", "Python websockets"}) {
    if (auto s = index(name)) {
      for (std::size_t m : {2u, 3u, 4u}) {
        const double r = ratio(*s, m);
        std::printf("  %-40s vs %-18s %5.2f  %s\n", MEASURES[m].title.c_str(), name, r, r > 1 ? "ahead" : "BEHIND");
      }
    }
  }
  if (auto s = index("raw TCP")) {
    const double r = ratio(*s, 0);
    std::printf("  %-40s vs %-18s %5.2f  %s\n", MEASURES[0].title.c_str(), "raw TCP", r, r <= 1.5 ? "within 1.5" : "OVER 1.5");
  }
  if (auto s = index("Beast sync")) {
    const double r = ratio(*s, 3);
    std::printf("  %-40s vs %-18s %5.2f  %s\n", MEASURES[3].title.c_str(), "Beast sync", r, r >= 0.6 ? "at least 0.6" : "UNDER 0.6");
  }
}

// Runs a connector (or, with peer, one of the echoing peers) that listens already with MESSAGES dry-run
// links over CONNECTIONS connections, each sending its next one when the ack of the last one came.
int drive(int port, long messages, int count, bool peer) {
  const System server{peer ? "peer" : "connector", peer ? Kind::websocket_peer : Kind::connector, {}, {}};
  std::vector<std::unique_ptr<Connection>> open;
  for (int i = 0; i < count; ++i) {
    open.push_back(Connection::open(port, server, i));
    if (!open.back()) fail("no websocket server answers on port " + std::to_string(port));
    open.back()->set_nonblocking();
  }
  Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  for (std::size_t i = 0; i < open.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, open[i]->fd(), &event);
  }
  const auto start = Clock::now();
  long sent = 0;
  long acked = 0;
  for (auto& connection : open) {
    if (sent < messages && (++sent, !connection->send_next())) fail("send failed");
  }
  std::array<epoll_event, 64> events{};
  while (acked < sent) {
    const int ready = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), 10000);
    if (ready <= 0) fail("no ack within 10 s");
    for (int e = 0; e < ready; ++e) {
      Connection& connection = *open[events[static_cast<std::size_t>(e)].data.u64];
      const bool fine = connection.drain([&] {
        ++acked;
        if (sent < messages && (++sent, !connection.send_next())) fail("send failed");
      });
      if (!fine) fail("a connection ended or an ack was wrong");
    }
  }
  const double us = micros(Clock::now() - start);
  for (auto& connection : open) connection->close();
  std::printf("%ld round trips over %d connection%s in %.0f ms: %.1f us each\n", messages, count,
              count == 1 ? "" : "s", us / 1000, us / static_cast<double>(messages));
  return 0;
}

std::string option(std::vector<std::string>& args, const std::string& name, const std::string& fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      std::string value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return value;
    }
  }
  return fallback;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "drive") {
    const bool peer = args.back() == "--peer";
    if (peer) args.pop_back();
    if (args.size() != 3 && args.size() != 4) fail("usage: race drive PORT MESSAGES [CONNECTIONS] [--peer]");
    return drive(std::stoi(args[1]), std::stol(args[2]), args.size() == 4 ? std::stoi(args[3]) : 1, peer);
  }
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path sources = QUILLMERE_RACE_SOURCES;
  const int rounds = std::stoi(option(args, "--rounds", "5"));
  const std::string connector = option(args, "--connector", (here.parent_path() / "quillmere-connector").string());
  const std::string old = option(args, "--old", "");
  const std::string beast = option(args, "--beast", (here / "beast_echo").string());
  const std::string tcp = option(args, "--tcp", (here / "tcp_echo").string());
  const std::string only = option(args, "--only", "");
  if (!args.empty()) fail("unknown argument " + args[0]);

  const char* node_path = std::getenv("NODE_PATH");
  std::vector<System> candidates = {
      {"connector", Kind::connector, {connector}, {}},
      {"connector (old)", Kind::connector, {old}, {}},
      {"Beast sync", Kind::websocket_peer, {beast, "{port}", PEER_HELLO, PEER_REPLY}, {}},
      {"Node ws",
       Kind::websocket_peer,
       {"node", (sources / "ws_echo.js").string(), "{port}", PEER_HELLO, PEER_REPLY},
       {{"NODE_PATH", node_path ? node_path : "/usr/share/nodejs"}}},
      {"Python websockets",
       Kind::websocket_peer,
       {"/usr/bin/python3", (sources / "websockets_echo.py").string(), "{port}", PEER_HELLO, PEER_REPLY},
       {}},
      {"raw TCP", Kind::tcp_floor, {tcp, "{port}", std::to_string(MESSAGE_BYTES), std::to_string(REPLY_BYTES)}, {}},
  };
  std::vector<System> systems;
  for (const auto& system : candidates) {
    if (system.argv[0].empty()) continue;
    if (!only.empty() && system.kind != Kind::connector && only.find(system.name) == std::string::npos) continue;
    if (system.argv[0].find('/') != std::string::npos && !fs::exists(system.argv[0])) {
      std::printf("skipped %s: %s is missing\n", system.name.c_str(), system.argv[0].c_str());
      continue;
    }
    systems.push_back(system);
  }
  if (systems.empty() || systems[0].name != "connector") fail("no connector at " + connector);
  raise_file_limit(IDLE_CONNECTIONS);  // before any start: the servers inherit it

  std::string pattern = (fs::temp_directory_path() / "quillmere-race-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
  const fs::path scratch = pattern;

  std::printf("race: %d rounds of %zu systems, interleaved; %d round trips per system and round after %d "
              "warm-up, %lld s per throughput run\n",
              rounds, systems.size(), TIMED_MESSAGES, WARM_UP_MESSAGES,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(THROUGHPUT_DURATION).count()));
  const MachineCosts costs = measure_machine_costs(scratch.string());
  std::printf("machine: a system call costs %.2f us, a hand-off to a sleeping thread %.2f us, a log line "
              "(open for appending, write, close) %.2f us\n",
              costs.system_call_us, costs.hand_off_us, costs.log_line_us);
  std::vector<std::vector<Figures>> results;
  std::vector<std::string> log_faults;
  for (int round = 0; round < rounds; ++round) {
    std::vector<Figures> figures(systems.size());
    // A different order every round, so that no system always runs first or after the same one.
    for (std::size_t k = 0; k < systems.size(); ++k) {
      const std::size_t s = (k + static_cast<std::size_t>(round)) % systems.size();
      figures[s] = run_system(systems[s], scratch, log_faults);
      std::printf("  round %d %-18s p50 %6.1f us  1: %7.0f/s  8: %7.0f/s  64: %7.0f/s (cpu %5.1f us, idle %4.1f %%)  "
                  "cpu %5.1f us  %6.1f MiB  %6.1f ms\n",
                  round + 1, systems[s].name.c_str(), figures[s][0], figures[s][2], figures[s][3], figures[s][4],
                  figures[s][8], figures[s][9], figures[s][5], figures[s][6], figures[s][7]);
      std::fflush(stdout);
    }
    results.push_back(std::move(figures));
  }
  print_tables(systems, results);
  print_goals(systems, results);
  std::printf("\nconnector log files: %s\n", log_faults.empty() ? "every line whole and well formed, every "
                                                                 "connection's lines complete and in order" : "FAULTS");
  for (const auto& text : log_faults) std::printf("  %s\n", text.c_str());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return log_faults.empty() ? 0 : 1;
}

}  // namespace
}  // namespace quillmere::bench

int main(int argc, char** argv) { return quillmere::bench::run(argc, argv); }
