// Load client for the connector's link server. It starts the built connector on a free port with a
// temporary home, then prints figures; it asserts nothing.
//   (a) round trip of dry-run link messages on one connection, beside a raw TCP ping-pong of the same
//       payload size on loopback;
//   (b) dry-run acks per second over 1, 8 and 64 connections, each sending its next message only after
//       the ack of the previous one;
//   (c) resident memory and thread count of the server holding 1000 upgraded idle connections.
// Usage: load_client [path of quillmere-connector]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_net.h"

// Measures a separately started connector process from outside: over loopback sockets, through its
// log file and through /proc. run drives it all: it raises the descriptor limit, picks a port,
// starts the Connector, waits for its log line and only then opens WsClient connections. The
// measurements run one after another against the same process, so the memory figures of the last
// include what the earlier ones left behind. A WsClient must finish its upgrade before link
// messages go out, and its buffer carries surplus bytes from one read to the next. A failed step
// ends the run through fail, with exit status 1.
extern char** environ;

namespace quillmere::bench {
namespace {

using Clock = std::chrono::steady_clock;

// These exchanges are made but not timed, so connection set-up and cold caches stay out of the
// percentiles.
constexpr int WARM_UP_MESSAGES = 1000;
constexpr int TIMED_MESSAGES = 20000;
constexpr auto THROUGHPUT_DURATION = std::chrono::seconds(3);
// Also sizes the descriptor limit: raise_file_limit warns below 2 * 1000 + 100 = 2100.
constexpr int IDLE_CONNECTIONS = 1000;

const std::string DRY_RUN_MESSAGE = R"({"type": "link", "symbol": "aapl", "target": "tradingview", "dryRun": true})";
// Compared byte for byte with the payload received, so the spacing, the key order and the
// upper-case symbol (sent as "aapl") must match what the connector writes.
const std::string DRY_RUN_ACK = R"({"type": "ack", "symbol": "AAPL", "dryRun": true})";

// Being noreturn lets find_program end in a call to it without a return value.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "load_client: %s\n", what.c_str());
  std::exit(1);
}

// Turns off Nagle's algorithm, which could hold back a small write until earlier data is
// acknowledged and so distort the round-trip times.
void set_no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Fd connect_loopback(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("connect to port " + std::to_string(port) + ": " + std::strerror(errno));
  }
  set_no_delay(fd.get());
  return fd;
}

// Binds to port 0, so the kernel picks an unused port; the number comes back through `port`, and
// the listener stays open as long as the returned Fd lives.
Fd listen_loopback(int& port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 64) != 0) {
    fail(std::string("listen: ") + std::strerror(errno));
  }
  // `address` still holds port 0 here; getsockname overwrites it with the port actually bound, in
  // network byte order.
  socklen_t size = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// The returned listener is a temporary that closes at the end of its statement, which leaves the
// port free for the connector to bind.
int free_port() {
  int port = 0;
  listen_loopback(port);
  return port;
}

// send may take only part of the data, so the pointer and the remaining size advance until nothing
// is left. MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a
// SIGPIPE that would end the program.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// TCP keeps no message boundaries, so one payload may arrive in several pieces. False means an
// error or that the peer closed before `size` bytes came; the echo thread uses that as its signal
// to end.
bool recv_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A websocket client over a plain socket: the opening handshake and unmasked server frames.
class WsClient {
 public:
  // The port is kept only for the Host header; the connection itself is made here, before any
  // websocket traffic.
  explicit WsClient(int port) : fd_(connect_loopback(port)), port_(port) {}

  // Sends the upgrade request, checks the 101 and its accept value, and reads the hello message.
  bool upgrade() {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(CLIENT_KEY) +
                                "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n";
    if (!send_all(fd_.get(), request.data(), request.size())) return false;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    const std::string head = buffer_.substr(0, end);
    // Only the head and its blank line are removed. The hello frame may have arrived in the same
    // read, and read_frame must still find it in the buffer.
    buffer_.erase(0, end + 4);
    if (head.rfind("HTTP/1.1 101 ", 0) != 0) return false;
    // The request carries a fixed key, so the right accept value is a constant and no SHA-1 is
    // needed here.
    if (head.find("\r\nSec-WebSocket-Accept: " + std::string(EXPECTED_ACCEPT)) == std::string::npos) return false;
    auto hello = read_frame();
    return hello && hello->first == 0x1 && hello->second.find(R"("type": "hello")") != std::string::npos;
  }

  bool send_bytes(const std::string& bytes) { return send_all(fd_.get(), bytes.data(), bytes.size()); }

  // The next frame as (opcode, payload), or nothing when the connection ended.
  std::optional<std::pair<int, std::string>> read_frame() {
    while (buffer_.size() < 2) {
      if (!fill()) return std::nullopt;
    }
    // The cast to unsigned char keeps bytes from 0x80 up from turning negative when they are
    // widened and combined into the length.
    const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
    std::size_t header = 2;
    // The low seven bits are the length itself up to 125. The value 126 means two length bytes
    // follow (header of 4), 127 means eight (header of 10). No room is counted for a masking key,
    // as server frames carry none.
    std::uint64_t length = byte(1) & 0x7f;
    if (length == 126) header = 4;
    if (length == 127) header = 10;
    while (buffer_.size() < header) {
      if (!fill()) return std::nullopt;
    }
    if (header > 2) {
      // Extended lengths are big-endian: bytes 0x01 0x2c give (1 << 8) | 44 = 300.
      length = 0;
      for (std::size_t i = 2; i < header; ++i) length = (length << 8) | byte(i);
    }
    while (buffer_.size() < header + length) {
      if (!fill()) return std::nullopt;
    }
    std::pair<int, std::string> frame{byte(0) & 0x0f, buffer_.substr(header, static_cast<std::size_t>(length))};
    // Bytes beyond this frame stay as the start of the next one.
    buffer_.erase(0, header + static_cast<std::size_t>(length));
    return frame;
  }

  // Sends an empty close frame and closes the socket without waiting for the server's reply. The
  // send result is ignored, since the connection ends either way.
  void close() {
    send_bytes(masked_frame("", 0x8));
    fd_.reset();
  }

 private:
  // Blocks until some bytes arrive and appends them, at most 4096 per call, so callers loop until
  // they have enough. False means the connection ended or failed.
  bool fill() {
    char chunk[4096];
    for (;;) {
      ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  Fd fd_;
  int port_;
  // Bytes received but not yet consumed by upgrade or read_frame.
  std::string buffer_;
};

// The connector under load, started with its own temporary home; stopped and cleaned up at the end.
class Connector {
 public:
  Connector(const std::string& program, int port) : port_(port) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    home_ = pattern;

    // A map lets the two settings below replace inherited values; appending them to a copy of the
    // environment could leave two entries of the same name.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      auto equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["HOME"] = home_.string();
    variables["QUILLMERE_CONNECTOR_PORT"] = std::to_string(port);
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : variables) env_texts.push_back(name + "=" + value);
    // The pointers are taken only once env_texts is complete, because growing that vector could
    // move the strings and leave them dangling. posix_spawn needs the closing null pointer.
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program_text = program;
    char* argv[] = {program_text.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null, so the connector's output does not mix with the
    // figures; its standard error is still inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number instead of setting errno, which is why strerror gets
    // `failed`.
    int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) fail("cannot start " + program + ": " + std::strerror(failed));
  }

  // Asks the process to stop, waits up to 5 seconds, then kills it. The home folder is removed
  // only after the process was reaped, so a running connector cannot write into it again.
  ~Connector() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // The error_code overload reports a failed removal without throwing, which would be fatal in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // The server's second start line is logged once it accepts connections.
  void wait_until_listening() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    const auto log_path = home_ / ".quillmere-connector.log";
    for (;;) {
      // The log is opened afresh on each pass; while it does not exist yet, the text is simply
      // empty and the loop goes on.
      std::ifstream in(log_path);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(" config: ") != std::string::npos) return;
      int status = 0;
      // Notices an early exit at once instead of after the full 10 seconds. This call also reaps
      // the child, so its id may be reused and pid_ is set to -1.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        fail("the connector ended before it listened (port " + std::to_string(port_) + ")");
      }
      if (Clock::now() > deadline) fail("the connector did not start listening within 10 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // A "Name:" line of /proc/<pid>/status, without the name.
  std::string status_field(const std::string& name) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      // The colon makes the whole name match, not just a prefix. A line "VmRSS:\t    5120 kB"
      // gives "5120 kB".
      if (line.rfind(name + ":", 0) == 0) {
        std::string value = line.substr(name.size() + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
      }
    }
    // Reached when the process has gone or the field is absent, so the report still prints.
    return "?";
  }

 private:
  pid_t pid_ = -1;
  int port_;
  std::filesystem::path home_;
};

struct Percentiles {
  double p50_us;
  double p99_us;
};

// Sorts its own copy and picks by index: with 20000 samples, p50 is element 10000 and p99 element
// 19800, counted from zero. The samples must not be empty.
Percentiles percentiles(std::vector<double> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  const auto at = [&](int percent) { return samples_us[samples_us.size() * static_cast<std::size_t>(percent) / 100]; };
  return {at(50), at(99)};
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

Percentiles websocket_round_trips(int port) {
  WsClient client(port);
  if (!client.upgrade()) fail("the upgrade failed");
  // The frame is built once, so masking is not part of the timed exchange.
  const std::string frame = masked_frame(DRY_RUN_MESSAGE);
  std::vector<double> samples;
  samples.reserve(TIMED_MESSAGES);
  for (int i = 0; i < WARM_UP_MESSAGES + TIMED_MESSAGES; ++i) {
    const auto start = Clock::now();
    if (!client.send_bytes(frame)) fail("send failed");
    auto ack = client.read_frame();
    if (!ack) fail("the connection ended while waiting for an ack");
    // The sample is taken before the ack is compared, which keeps the comparison out of the time.
    if (i >= WARM_UP_MESSAGES) samples.push_back(micros_since(start));
    if (ack->second != DRY_RUN_ACK) fail("unexpected ack: " + ack->second);
  }
  client.close();
  return percentiles(std::move(samples));
}

// The same exchange without websocket, JSON, dispatch or log: a plain echo of the message's size.
Percentiles tcp_round_trips(std::size_t payload_size) {
  int port = 0;
  Fd listener = listen_loopback(port);
  // The thread may accept after the client has connected, since the listen backlog completes the
  // connection meanwhile. It borrows the listener by reference, which is sound because it is
  // joined before this function returns.
  std::thread echo([&listener, payload_size] {
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    set_no_delay(connection.get());
    std::string buffer(payload_size, '\0');
    while (recv_exactly(connection.get(), buffer.data(), payload_size)) {
      if (!send_all(connection.get(), buffer.data(), payload_size)) break;
    }
  });
  Fd client = connect_loopback(port);
  const std::string payload(payload_size, 'x');
  std::string reply(payload_size, '\0');
  std::vector<double> samples;
  samples.reserve(TIMED_MESSAGES);
  for (int i = 0; i < WARM_UP_MESSAGES + TIMED_MESSAGES; ++i) {
    const auto start = Clock::now();
    if (!send_all(client.get(), payload.data(), payload_size) || !recv_exactly(client.get(), reply.data(), payload_size)) {
      fail("the TCP echo failed");
    }
    if (i >= WARM_UP_MESSAGES) samples.push_back(micros_since(start));
  }
  // Must come before the join: closing the client makes the thread's recv_exactly return false.
  // Otherwise the thread would wait for more data and the join would never end.
  client.reset();
  echo.join();
  return percentiles(std::move(samples));
}

// Connections are opened and upgraded before the clock starts, so only message exchanges count.
// Each thread drives one client, with a single message in flight.
double acks_per_second(int port, int connections) {
  std::vector<WsClient> clients;
  clients.reserve(static_cast<std::size_t>(connections));
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back(port);
    if (!clients.back().upgrade()) fail("the upgrade failed");
  }
  const std::string frame = masked_frame(DRY_RUN_MESSAGE);
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::atomic<long> acks{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    // The pointer to the client stays valid because the vector no longer changes once threads
    // exist.
    threads.emplace_back([&, c = &client] {
      while (!go.load()) std::this_thread::yield();
      // Counting locally and adding once at the end spares the threads contention on a shared
      // counter.
      long mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        auto ack = c->send_bytes(frame) ? c->read_frame() : std::nullopt;
        if (!ack || ack->second != DRY_RUN_ACK) {
          failures.fetch_add(1);
          break;
        }
        ++mine;
      }
      acks.fetch_add(mine);
    });
  }
  const auto start = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(THROUGHPUT_DURATION);
  stop.store(true);
  // The time is read before the joins, so waiting for threads does not stretch it. An exchange in
  // flight when `stop` is set is still finished and counted.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& thread : threads) thread.join();
  if (failures.load() > 0) fail(std::to_string(failures.load()) + " connections failed during the run");
  for (auto& client : clients) client.close();
  return static_cast<double>(acks.load()) / seconds;
}

// An argument is taken as given; a bad path shows up only when the program is started. Without
// one, this program's own folder is tried, then its parent: for /build/bench/load_client that is
// /build/bench, then /build.
std::string find_program(int argc, char** argv) {
  if (argc > 1) return argv[1];
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  for (const auto& folder : {self.parent_path(), self.parent_path().parent_path()}) {
    const auto candidate = folder / "quillmere-connector";
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  fail("quillmere-connector not found next to this program; pass its path as the argument");
}

int run(int argc, char** argv) {
  const std::string program = find_program(argc, argv);
  raise_file_limit(IDLE_CONNECTIONS);  // before the start: the connector inherits the limit
  const int port = free_port();
  Connector connector(program, port);
  connector.wait_until_listening();
  std::printf("connector: %s on 127.0.0.1:%d (pid threads at start: %s, VmRSS %s)\n", program.c_str(), port,
              connector.status_field("Threads").c_str(), connector.status_field("VmRSS").c_str());

  std::printf("\n(a) round trip, one connection, %d messages after %d warm-up\n", TIMED_MESSAGES, WARM_UP_MESSAGES);
  const Percentiles ws = websocket_round_trips(port);
  const Percentiles tcp = tcp_round_trips(DRY_RUN_MESSAGE.size());
  std::printf("  dry-run link message (%zu bytes) -> ack:  p50 %8.1f us   p99 %8.1f us\n", DRY_RUN_MESSAGE.size(),
              ws.p50_us, ws.p99_us);
  std::printf("  raw TCP ping-pong, %zu bytes each way:  p50 %8.1f us   p99 %8.1f us\n", DRY_RUN_MESSAGE.size(),
              tcp.p50_us, tcp.p99_us);
  std::printf("  ratio at p50: %.2f   (at p99: %.2f)\n", ws.p50_us / tcp.p50_us, ws.p99_us / tcp.p99_us);

  std::printf("\n(b) dry-run acks per second, send then wait for the ack, %lld s each\n",
              static_cast<long long>(THROUGHPUT_DURATION.count()));
  for (int connections : {1, 8, 64}) {
    std::printf("  %2d connection%s %10.0f acks/s\n", connections, connections == 1 ? ": " : "s:",
                acks_per_second(port, connections));
    // Shows each row as soon as it is measured, even when the output is buffered into a pipe or
    // file.
    std::fflush(stdout);
  }

  std::printf("\n(c) %d idle upgraded connections\n", IDLE_CONNECTIONS);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the threads of (b) finish
  std::printf("  before: VmRSS %s, threads %s\n", connector.status_field("VmRSS").c_str(),
              connector.status_field("Threads").c_str());
  const auto start = Clock::now();
  std::vector<WsClient> idle;
  // Reserving up front keeps the vector from moving clients while the opening is being timed.
  idle.reserve(IDLE_CONNECTIONS);
  for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
    idle.emplace_back(port);
    if (!idle.back().upgrade()) fail("upgrade " + std::to_string(i + 1) + " failed");
  }
  // Covers connecting, upgrading and reading the hello for the connections one after another,
  // converted from microseconds to milliseconds.
  const double open_ms = micros_since(start) / 1000.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let every connection thread reach its read
  std::printf("  opened and upgraded in %.0f ms\n", open_ms);
  std::printf("  holding: VmRSS %s, VmHWM %s, threads %s\n", connector.status_field("VmRSS").c_str(),
              connector.status_field("VmHWM").c_str(), connector.status_field("Threads").c_str());
  // Closes the sockets directly, without close frames, before the Connector's destructor stops the
  // server.
  idle.clear();
  return 0;
}

}  // namespace
}  // namespace quillmere::bench

int main(int argc, char** argv) { return quillmere::bench::run(argc, argv); }
