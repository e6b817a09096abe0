// A das dispatch through the running program: websocket in, DAS command line (or keystrokes) out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/program_run.h"
#include "support/tcp_client.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"
#include "support/ws_client.h"

namespace quillmere {
namespace {

using testing_support::EnvChanges;
using testing_support::RunningProgram;
using testing_support::TcpListener;
using testing_support::TempHome;

// The web app's side, played by Debian's websockets library: hello, then one ack per message sent.
constexpr const char* kClientScript = R"(
import asyncio, sys, websockets

async def main(port, messages_path):
    with open(messages_path) as messages:
        lines = [line.rstrip("\n") for line in messages if line.strip()]
    async with websockets.connect("ws://127.0.0.1:%s" % port, origin="http://localhost",
                                  open_timeout=10) as ws:
        print(await asyncio.wait_for(ws.recv(), 10), flush=True)
        for line in lines:
            await ws.send(line)
            print(await asyncio.wait_for(ws.recv(), 30), flush=True)

asyncio.run(main(sys.argv[1], sys.argv[2]))
)";

// Runs the client and gives the frames it received as JSON values: hello first, then the acks.
std::vector<Json> websocket_exchange(const TempHome& home, int port, const std::vector<Json>& messages) {
  const auto script = home.path() / "client.py";
  const auto messages_path = home.path() / "messages.txt";
  // Script and messages travel through files, so no JSON has to survive the shell's quoting; only
  // the two paths are quoted in the command.
  testing_support::write_file(script, kClientScript);
  std::string lines;
  // dump() without an indent writes a single line and escapes line feeds inside strings, so one
  // line is exactly one message for the client.
  for (const Json& message : messages) lines += message.dump() + "\n";
  testing_support::write_file(messages_path, lines);
  // Errors from Python join the same stream. A traceback is not JSON, so the loop below reports it
  // together with the whole output.
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' " + std::to_string(port) + " '" + messages_path.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
  }
  // If the client could not be started or printed nothing, this stays empty, which is why callers
  // assert the number of frames before they index into them.
  std::vector<Json> frames;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    // The last line may lack its line feed; end is then the size, and at moves one past it, which
    // ends the loop.
    if (end == std::string::npos) end = output.size();
    // With exceptions switched off, text that is not JSON comes back as a discarded value, which
    // is tested next.
    Json frame = Json::parse(output.substr(at, end - at), nullptr, false);
    if (frame.is_discarded()) {
      ADD_FAILURE() << "client output: " << output;
      break;
    }
    frames.push_back(frame);
    at = end + 1;
  }
  return frames;
}

// The symbol is sent as given, so a lower-case "aapl" also shows that the connector normalises it
// before it acknowledges and dispatches it.
Json das_link(const std::string& symbol) {
  return {{"type", "link"}, {"symbol", symbol}, {"target", "das"}, {"channel", "default"}, {"exchange", "nasdaq"}};
}

// Plays the DAS side with a local listener and starts the connector on a port of its own. The
// listener exists before the test body runs, so its port can go into the settings, and these must
// be written before the program starts.
class DasWebsocketTest : public ::testing::Test {
 protected:
  void write_settings(const Json& das_cmd) {
    home_.write_config(Json{{"das_cmd", das_cmd}}.dump());
  }
  // No typing tool on the search path: the keystroke fallback is tried and fails in a known way.
  EnvChanges env() const {
    // PATH names one empty directory, so xdotool is not found even where it is installed, and the
    // fallback fails with xdotool_missing on every machine.
    return {{"HOME", home_.path().string()},
            {"QUILLMERE_CONNECTOR_PORT", std::to_string(server_port_)},
            {"PATH", empty_dir_.string()},
            {"DISPLAY", std::nullopt}};
  }

  TempHome home_;
  std::filesystem::path empty_dir_ = testing_support::make_temp_dir("quillmere-empty-path");
  int server_port_ = testing_support::free_port();
  TcpListener das_;

  // Programs are local to the test bodies, so they are already gone when the directory in their
  // PATH is removed.
  void TearDown() override { std::filesystem::remove_all(empty_dir_); }
};

TEST_F(DasWebsocketTest, LinkGoesOverTheChannelThenFallsBackWhenNothingListens) {
  write_settings({{"enabled", true}, {"port", das_.port()}});
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  std::vector<Json> frames = websocket_exchange(home_, server_port_, {das_link("aapl")});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["type"], "hello");
  const Json& ack = frames[1];
  EXPECT_EQ(ack["type"], "ack");
  EXPECT_EQ(ack["symbol"], "AAPL");
  EXPECT_EQ(ack["ok"], true);
  EXPECT_TRUE(ack["ms"].is_number_integer());
  EXPECT_EQ(ack["method"], "DAS command channel");
  EXPECT_FALSE(ack.contains("error"));
  // The ack can be read before the listener has taken in the bytes, so wait for the full line
  // first: "SCRIPT Montage1 SYMBOL AAPL" is 27 bytes, and CR LF makes 29.
  ASSERT_TRUE(das_.wait_for_bytes(0, 29));
  EXPECT_EQ(das_.received(), std::vector<std::string>{"SCRIPT Montage1 SYMBOL AAPL\r\n"});

  // The program keeps running with the same settings; only the listener goes away, so the second
  // link meets a refused connection and has to take the keystroke path.
  das_.stop();
  frames = websocket_exchange(home_, server_port_, {das_link("msft")});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]["ok"], false);
  EXPECT_EQ(frames[1]["method"], "Linux xdotool");
  EXPECT_EQ(frames[1]["error"], "xdotool_missing");

  auto run = program.stop(SIGINT);
  EXPECT_NE(run.out.find("DAS command channel unavailable (das_cmd_unreachable) \u2014 falling back to keystrokes\n"),
            std::string::npos)
      << run.out;
  // The fallback line carries its reason in brackets; this makes sure that the closed port was not
  // reported as a settings error.
  EXPECT_EQ(run.out.find("das_cmd_bad_config"), std::string::npos) << run.out;
  EXPECT_EQ(das_.accept_count(), 1u);
}

TEST_F(DasWebsocketTest, BadMontageIsRefusedThenFallsBack) {
  // The number 2 stands where a text is required. The command is refused while it is being built,
  // before any connection is opened, so the listener must count none.
  write_settings({{"enabled", true}, {"port", das_.port()}, {"montage", 2}});
  RunningProgram program({}, env());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  std::vector<Json> frames = websocket_exchange(home_, server_port_, {das_link("AAPL")});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]["ok"], false);
  EXPECT_EQ(frames[1]["method"], "Linux xdotool");

  auto run = program.stop(SIGINT);
  const std::string refusal =
      "DAS command channel refused to build a command: montage must be 1-32 chars of letters/digits/space/_/-\n";
  const std::string fallback = "DAS command channel unavailable (das_cmd_bad_config) \u2014 falling back to keystrokes\n";
  const auto refusal_at = run.out.find(refusal);
  ASSERT_NE(refusal_at, std::string::npos) << run.out;
  // Searching from the refusal onwards checks the order as well: first the explanation, then the
  // fallback.
  EXPECT_NE(run.out.find(fallback, refusal_at), std::string::npos) << run.out;
  EXPECT_EQ(das_.accept_count(), 0u);
}

TEST_F(DasWebsocketTest, ProtocolUrlNeverUsesTheChannel) {
  // The default channel routes to das; the protocol path still types by keystrokes only.
  write_settings({{"enabled", true}, {"port", das_.port()}});
  auto run = testing_support::run_program({"quillmere://link/AAPL"}, env());
  // The status is 1 because keystrokes were the only way left and the typing tool is missing.
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(run.out.find("DAS command channel"), std::string::npos) << run.out;

  // A connection of our own, accepted after anything the program might have opened, shows there was none.
  int sentinel = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(das_.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sentinel, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connections are accepted in the order they arrive, so once the sentinel is counted an earlier
  // one would have been counted too, and the total would be 2.
  EXPECT_TRUE(das_.wait_for_accepts(1));
  EXPECT_EQ(das_.accept_count(), 1u);
  ::close(sentinel);
}

// A network of the test's own, with loopback only, whose DNS server at 127.0.0.1:53 reads every query
// (noting it in `queries`) and never answers; in its mount namespace /etc/resolv.conf names that server.
// It lives as long as the object; programs join it through nsenter.
class SilentResolverNetwork {
 public:
  // Does not throw when namespaces cannot be created: it sets unavailable_ and leaves holder_
  // null. launcher and connect dereference holder_, so callers must check unavailable() first.
  explicit SilentResolverNetwork(const std::filesystem::path& dir) : dir_(dir) {
    const auto probe = testing_support::run_command({"/usr/bin/unshare", "--mount", "--net", "/bin/true"});
    if (probe.exit_status != 0 || !std::filesystem::exists("/usr/bin/nsenter")) {
      unavailable_ = "no network and mount namespaces here (unshare --mount --net: " + probe.err + ")";
      return;
    }
    testing_support::write_file(dir_ / "resolv.conf", "nameserver 127.0.0.1\n");
    testing_support::write_file(dir_ / "silent_dns.py", R"(
import fcntl, socket, struct, sys
# The new network's loopback starts down: SIOCSIFFLAGS with IFF_UP | IFF_RUNNING.
fcntl.ioctl(socket.socket(socket.AF_INET, socket.SOCK_DGRAM), 0x8914, struct.pack("16sH22x", b"lo", 0x41))
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
print("ready", flush=True)
while True:
    query, sender = server.recvfrom(4096)
    with open(sys.argv[1], "a") as queries:
        queries.write("%d\n" % len(query))
)");
    // Neither unshare, which does not fork here, nor the shell, which ends in exec, stays between:
    // the started process becomes the Python server, and its pid leads to the new namespaces. The
    // word "sh" fills $0, so the directory arrives as $1. The bind mount exists only in the new
    // mount namespace and leaves the machine's own resolv.conf alone.
    holder_ = std::make_unique<RunningProgram>(
        "/usr/bin/unshare",
        std::vector<std::string>{"--mount", "--net", "--", "/bin/sh", "-c",
                                 "mount --bind \"$1/resolv.conf\" /etc/resolv.conf && "
                                 "exec /usr/bin/python3 \"$1/silent_dns.py\" \"$1/queries\"",
                                 "sh", dir_.string()},
        EnvChanges{});
    // "ready" is printed after the bind. Without this wait an early lookup could find port 53
    // closed and fail at once, where the test needs silence.
    if (!holder_->wait_for_output("ready")) {
      unavailable_ = "the silent DNS server did not start: " + holder_->stop(SIGKILL).err;
      holder_.reset();
    }
  }

  const std::string& unavailable() const { return unavailable_; }

  // The words that run a program inside this network.
  std::vector<std::string> launcher() const {
    // Both namespaces are joined: the network for its loopback and the mounts for the replaced
    // resolv.conf.
    return {"/usr/bin/nsenter", "-t", std::to_string(holder_->pid()), "-n", "-m", "--"};
  }

  // A TCP connection to 127.0.0.1:port inside this network, made on a thread that joins it (a network
  // namespace is a property of a thread); the socket stays in it wherever it is used afterwards.
  std::unique_ptr<testing_support::TcpClient> connect(int port) const {
    // Written by the joining thread and read only after join(); it stays null when any step fails,
    // and the caller asserts on that.
    std::unique_ptr<testing_support::TcpClient> client;
    std::thread joiner([&] {
      const int ns = ::open(("/proc/" + std::to_string(holder_->pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      // setns moves only the calling thread, which ends right afterwards, so the test's own thread
      // keeps its network and nothing has to be switched back.
      if (::setns(ns, CLONE_NEWNET) == 0) {
        // An exception that left the thread's function would call std::terminate and end the whole
        // test program, so a failed connection becomes a null result.
        try {
          client = std::make_unique<testing_support::TcpClient>(port);
        } catch (const std::exception&) {
        }
      }
      ::close(ns);
    });
    joiner.join();
    return client;
  }

  std::size_t queries() const {
    const auto path = dir_ / "queries";
    // The server creates the file with its first query, so a missing file means zero.
    if (!std::filesystem::exists(path)) return 0;
    const std::string text = testing_support::read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

 private:
  std::filesystem::path dir_;
  std::string unavailable_;
  std::unique_ptr<RunningProgram> holder_;
};

TEST_F(DasWebsocketTest, AHostNameThatNeverResolvesCostsTwoTimeLimitsPerClick) {
  SilentResolverNetwork network(home_.path());
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  // Names under .test are reserved and belong to no real host. The port is never reached, because
  // the lookup has to succeed first.
  write_settings({{"enabled", true}, {"host", "das-trader.quillmere.test"}, {"port", 9910}, {"timeout_ms", 200}});
  // The program's listening port then exists only inside that network, so the page's side has to
  // come from network.connect as well.
  RunningProgram program({}, env(), network.launcher());
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const auto page = network.connect(server_port_);
  ASSERT_TRUE(page);
  ASSERT_TRUE(testing_support::upgrade(*page));
  // Two clicks in a row: the second must not queue behind the lookup the first gave up on.
  for (const char* symbol : {"AAPL", "MSFT"}) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(page->send(testing_support::client_frame(1, das_link(symbol).dump())));
    const auto ack = testing_support::read_server_frame(*page);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s with a 200 ms limit and a DNS server that never answers: ack after %.3f s\n", symbol, seconds);
    ASSERT_TRUE(ack) << "no ack within the client's 10 s";
    const Json answer = Json::parse(ack->payload);
    EXPECT_EQ(answer["ok"], false) << ack->payload;
    EXPECT_EQ(answer["error"], "xdotool_missing") << "fell back to keystrokes: " << ack->payload;
    // The bound is loose on purpose: two limits of 200 ms come to about 0.4 s, while waiting out a
    // lookup with glibc's default of 5 s per try would exceed it.
    EXPECT_LT(seconds, 5.0) << "about two time limits plus the fallback";
  }
  // A lookup that failed at once, without a query, would also pass the time check; this shows that
  // the silent server was really asked.
  EXPECT_GT(network.queries(), 0u) << "the name went to the silent DNS server";

  auto run = program.stop(SIGINT);
  EXPECT_EQ(run.exit_status, 0);
  const std::string fallback = "DAS command channel unavailable (das_cmd_unreachable) \u2014 falling back to keystrokes\n";
  const auto first = run.out.find(fallback);
  ASSERT_NE(first, std::string::npos) << run.out;
  // Starting one past the first hit finds a second line, so both clicks must have fallen back.
  EXPECT_NE(run.out.find(fallback, first + 1), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quillmere
