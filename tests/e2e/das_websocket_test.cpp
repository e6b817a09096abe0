// A das dispatch through the running program: websocket in, DAS command line (or keystrokes) out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/program_run.h"
#include "support/tcp_listener.h"
#include "support/temp_home.h"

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
  testing_support::write_file(script, kClientScript);
  std::string lines;
  for (const Json& message : messages) lines += message.dump() + "\n";
  testing_support::write_file(messages_path, lines);
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' " + std::to_string(port) + " '" + messages_path.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
  }
  std::vector<Json> frames;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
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

Json das_link(const std::string& symbol) {
  return {{"type", "link"}, {"symbol", symbol}, {"target", "das"}, {"channel", "default"}, {"exchange", "nasdaq"}};
}

class DasWebsocketTest : public ::testing::Test {
 protected:
  void write_settings(const Json& das_cmd) {
    home_.write_config(Json{{"das_cmd", das_cmd}}.dump());
  }
  // No typing tool on the search path: the keystroke fallback is tried and fails in a known way.
  EnvChanges env() const {
    return {{"HOME", home_.path().string()},
            {"QUILLMERE_CONNECTOR_PORT", std::to_string(server_port_)},
            {"PATH", empty_dir_.string()},
            {"DISPLAY", std::nullopt}};
  }

  TempHome home_;
  std::filesystem::path empty_dir_ = testing_support::make_temp_dir("quillmere-empty-path");
  int server_port_ = testing_support::free_port();
  TcpListener das_;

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
  ASSERT_TRUE(das_.wait_for_bytes(0, 29));
  EXPECT_EQ(das_.received(), std::vector<std::string>{"SCRIPT Montage1 SYMBOL AAPL\r\n"});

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
  EXPECT_EQ(run.out.find("das_cmd_bad_config"), std::string::npos) << run.out;
  EXPECT_EQ(das_.accept_count(), 1u);
}

TEST_F(DasWebsocketTest, BadMontageIsRefusedThenFallsBack) {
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
  EXPECT_NE(run.out.find(fallback, refusal_at), std::string::npos) << run.out;
  EXPECT_EQ(das_.accept_count(), 0u);
}

TEST_F(DasWebsocketTest, ProtocolUrlNeverUsesTheChannel) {
  // The default channel routes to das; the protocol path still types by keystrokes only.
  write_settings({{"enabled", true}, {"port", das_.port()}});
  auto run = testing_support::run_program({"quillmere://link/AAPL"}, env());
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(run.out.find("DAS command channel"), std::string::npos) << run.out;

  // A connection of our own, accepted after anything the program might have opened, shows there was none.
  int sentinel = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(das_.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sentinel, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(das_.wait_for_accepts(1));
  EXPECT_EQ(das_.accept_count(), 1u);
  ::close(sentinel);
}

}  // namespace
}  // namespace quillmere
