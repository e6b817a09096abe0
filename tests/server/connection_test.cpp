/*
 * Tests what a connection sends, does and logs, from the functions that write an ack up to the
 * whole program. HandlerTest serves one connection to a scripted Python client, or to a raw
 * TcpClient where single frames matter, then waits for the handler to end and reads the log. The
 * last two tests start the program with a home and port of its own and check that the ack the
 * client got and the line the program printed tell the same story.
 */
#include "server/connection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/os_name.h"
#include "server/frame_codec.h"
#include "common/build_info.h"
#include "support/program_run.h"
#include "support/server_harness.h"
#include "support/tcp_client.h"
#include "support/temp_home.h"
#include "support/ws_client.h"
#include "support/x_session.h"

namespace quillmere::server {
namespace {

using testing_support::client_frame;
using testing_support::log_messages;
using testing_support::OneConnectionServer;
using testing_support::read_server_frame;
using testing_support::run_python_client;
using testing_support::TcpClient;
using testing_support::TempHome;

// Compared as plain text, so the order of the members and the spaces between them count. Version,
// system and packaging come from the build, so the expectation follows whichever build is tested.
std::string expected_hello() {
  return std::string(R"({"type": "hello", "version": ")") + std::string(common::VERSION) +
         R"(", "targets": ["das", "tws", "webull", "lightspeed", "thinkorswim", "tradingview", "fidelity", )"
         R"("generic"], "capabilities": ["exchange_in_dispatch", "ack_ms", "das_cmd_channel", "macos_cgevent", )"
         R"("windows_focus_check", "return_focus"], "os": ")" +
         common::os_name() + R"(", "packaged": )" + (common::IS_FROZEN ? "true" : "false") + "}";
}

// The arguments go into the JSON without escaping, so they must hold no quotes or backslashes. The
// default target and channel reappear in the expected log lines.
std::string dry_run_link(const std::string& symbol, const std::string& target = "tradingview",
                         const std::string& channel = "red") {
  return R"({"type": "link", "symbol": ")" + symbol + R"(", "target": ")" + target + R"(", "channel": ")" +
         channel + R"(", "dryRun": true})";
}

std::string dry_run_ack(const std::string& symbol) {
  return R"({"type": "ack", "symbol": ")" + symbol + R"(", "dryRun": true})";
}

TEST(Acks, AreWrittenMemberByMemberInTheirOrder) {
  dispatch::Dispatch aapl;
  aapl.symbol = "AAPL";
  aapl.target = "tws";
  EXPECT_EQ(_dry_run_ack(aapl), dry_run_ack("AAPL"));
  // The braces give success, reason, milliseconds and method, in that order. A success has no
  // error member, a failure carries its reason, and a failure with an empty reason is reported as
  // typing_failed, so a client is never left with an empty error.
  const struct {
    send::SendResult result;
    std::string ack;
  } cases[] = {
      {{true, "", 42, "Linux xdotool"},
       R"({"type": "ack", "symbol": "AAPL", "ok": true, "ms": 42, "method": "Linux xdotool"})"},
      {{false, "focus_timeout", 305, "Windows SendInput"},
       R"({"type": "ack", "symbol": "AAPL", "ok": false, "ms": 305, "method": "Windows SendInput", "error": "focus_timeout"})"},
      {{false, "", 0, "DAS command channel"},
       R"({"type": "ack", "symbol": "AAPL", "ok": false, "ms": 0, "method": "DAS command channel", "error": "typing_failed"})"},
  };
  for (const auto& row : cases) EXPECT_EQ(_performed_ack(aapl, row.result), row.ack) << "case: " << row.ack;
}

TEST(DescribeFailure, NamesTheKindAndTheMessage) {
  EXPECT_EQ(_describe_failure(std::make_exception_ptr(std::out_of_range("index 7"))),
            "std::out_of_range: index 7");
  // An int can be thrown too but has no what(), so fixed words take the place of type and message.
  EXPECT_EQ(_describe_failure(std::make_exception_ptr(42)), "unknown exception: no description");
}

class HandlerTest : public ::testing::Test {
 protected:
  // The handler must have ended before the log is read: its disconnect line comes last, and an
  // earlier read could miss it. Call this only once the client has closed or been dropped, or the
  // wait does not end.
  std::vector<std::string> finished_log() {
    server_.wait_handler();
    return log_messages(home_);
  }
  // Declared before the server, so the home folder is there when the server starts and is removed
  // only after it is gone.
  TempHome home_;
  OneConnectionServer server_;
};

TEST_F(HandlerTest, GreetsARealClientAndAnswersItsDryRunsInOrder) {
  // Both links are sent before anything is read. The first recv therefore gets the greeting, and
  // the two after it show that the acks come in the order of the links.
  const auto run =
      run_python_client(server_.port(), "http://localhost",
                        {"text:" + dry_run_link("aapl"), "text:" + dry_run_link("msft", "das", "blue"),
                         "recv", "recv", "close"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // 1005 is the code a WebSocket library reports when the close frame it received carried no
  // status code, which fits the empty close the server sends.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"recv " + expected_hello(), "recv " + dry_run_ack("AAPL"),
                                                 "recv " + dry_run_ack("MSFT"), "closed 1005"}));
  const auto log = finished_log();
  ASSERT_EQ(log.size(), 4u);
  std::smatch connected;
  ASSERT_TRUE(std::regex_match(
      log[0], connected, std::regex(R"(client connected: (127\.0\.0\.1:\d+) \(origin http://localhost\))")))
      << log[0];
  EXPECT_EQ(log[1], "dry-run: would type AAPL into tradingview (channel red)");
  EXPECT_EQ(log[2], "dry-run: would type MSFT into das (channel blue)");
  EXPECT_EQ(log[3], "client disconnected: " + connected[1].str());
}

TEST_F(HandlerTest, IgnoresBinaryFramesTextThatIsNoLinkAndAnswersPings) {
  const auto run =
      run_python_client(server_.port(), "http://127.0.0.1:9000",
                        {"binary:" + std::string("7b7d"), "text:not json", R"(text:{"type": "hello"})",
                         R"(text:{"type": "link", "symbol": "1AB", "target": "tws", "dryRun": true})",
                         "ping:are you there", "text:" + dry_run_link("ibm"), "recv"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"recv " + expected_hello(), "pong", "recv " + dry_run_ack("IBM")}));
  // A refused text gets a line that says why; a binary frame is no message at all.
  const auto log = finished_log();
  // One line for the connection, three for the refused texts, one for the dry run and one for the
  // disconnect; the binary frame and the ping add none.
  ASSERT_EQ(log.size(), 6u);
  const std::string peer = log[0].substr(log[0].find(": ") + 2, log[0].find(" (origin") - log[0].find(": ") - 2);
  EXPECT_EQ(log[1], "ignored message from " + peer + ": not JSON");
  EXPECT_EQ(log[2], "ignored message from " + peer + ": type 'hello' is not 'link'");
  EXPECT_EQ(log[3], "ignored message from " + peer +
                        ": symbol '1AB' is not 1 to 12 characters of letters, digits, '.', '-' and '/' that begin "
                        "with a letter");
  EXPECT_EQ(log[4], "dry-run: would type IBM into tradingview (channel red)");
}

TEST_F(HandlerTest, ReadsMaskedAndUnmaskedFramesAndAnswersCloseWithAnEmptyClose) {
  TcpClient client(server_.port());
  const auto upgraded = testing_support::upgrade(client);
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(upgraded->response_head, testing_support::switching_protocols_response());
  EXPECT_EQ(upgraded->hello, expected_hello());

  client.send(client_frame(OPCODE_TEXT, dry_run_link("spy"), true));
  client.send(client_frame(OPCODE_TEXT, dry_run_link("qqq"), false));
  for (const auto* symbol : {"SPY", "QQQ"}) {
    const auto ack = read_server_frame(client);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->first_byte, 0x81);
    EXPECT_EQ(ack->payload, dry_run_ack(symbol));
  }

  // The payload is the status code 1000 as two bytes, 0x03e8 with the high one first, then a
  // reason. The literal is split because 'b' is a hex digit and would otherwise be read as part of
  // the \xe8 escape.
  client.send(client_frame(OPCODE_CLOSE,
                           "\x03\xe8"
                           "bye"));
  // 0x88 is the final-frame bit plus opcode 8, and the zero is the length: the client's code and
  // reason are not echoed.
  EXPECT_EQ(client.read_to_end(), std::string("\x88\x00", 2));
  const auto log = finished_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log.back(), "client disconnected: " + client.peer_text());
}

TEST_F(HandlerTest, EndsQuietlyWhenTheClientVanishesInTheMiddleOfAFrame) {
  {
    // The inner scope closes the socket half-way through the frame. Without it finished_log()
    // would wait for a handler that is itself still waiting for the remaining bytes.
    TcpClient client(server_.port());
    ASSERT_TRUE(testing_support::upgrade(client));
    const std::string frame = client_frame(OPCODE_TEXT, dry_run_link("aapl"));
    client.send(frame.substr(0, 4));  // header and half the masking key
  }
  const auto log = finished_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("client connected: ", 0), 0u);
  EXPECT_EQ(log[1].rfind("client disconnected: ", 0), 0u);
}

TEST_F(HandlerTest, DropsAConnectionWhoseFrameIsOverTheLimit) {
  TcpClient client(server_.port());
  ASSERT_TRUE(testing_support::upgrade(client));
  // One byte past the limit is the smallest payload that must be dropped. A text that is merely no
  // JSON leaves the connection open, as an earlier test shows, so the end seen here comes from the
  // size.
  client.send(client_frame(OPCODE_TEXT, std::string(MAX_MESSAGE_BYTES + 1, ' ')));
  EXPECT_TRUE(client.at_end());  // no close frame, no reply
}

// The whole program with no xdotool on its search path: typing fails with a reason, and the
// connection carries on.
TEST(FailedTyping, IsAcknowledgedWithItsReasonAndTheConnectionStaysOpen) {
  TempHome home;
  const auto empty_dir = testing_support::make_temp_dir("quillmere-empty-path");
  const int port = testing_support::free_port();
  testing_support::RunningProgram program({}, {{"HOME", home.path().string()},
                                               {"QUILLMERE_CONNECTOR_PORT", std::to_string(port)},
                                               {"PATH", empty_dir.string()}});
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const auto run = run_python_client(
      port, "http://localhost",
      {R"(text:{"type": "link", "symbol": "aapl", "target": "generic", "channel": "green"})", "recv",
       "text:" + dry_run_link("aapl"), "recv", "close"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 4u) << run.err;
  std::smatch ack;
  // The milliseconds differ from run to run, so they are captured here and must turn up again in
  // the line the program prints.
  ASSERT_TRUE(
      std::regex_match(run.lines[1], ack,
                       std::regex(R"(recv \{"type": "ack", "symbol": "AAPL", "ok": false, "ms": (\d+), )"
                                  R"("method": "Linux xdotool", "error": "xdotool_missing"\})")))
      << run.lines[1];
  EXPECT_EQ(run.lines[2], "recv " + dry_run_ack("AAPL"));
  EXPECT_EQ(run.lines[3], "closed 1005");

  ASSERT_TRUE(program.wait_for_output("client disconnected: ")) << program.output();
  const auto stopped = program.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0);
  const std::string typed = "typed AAPL -> generic (channel green, Linux xdotool, " + ack[1].str() +
                            " ms) FAILED (xdotool_missing)\n";
  EXPECT_NE(stopped.out.find(typed), std::string::npos) << stopped.out;
  std::error_code ignored;
  std::filesystem::remove_all(empty_dir, ignored);
}

// The whole program on a real X desktop: a link message is typed into its window and acknowledged.
TEST(TypedDispatch, IsTypedIntoTheTargetWindowAndAcknowledgedAsDone) {
  if (auto reason = testing_support::XSession::skip_reason()) GTEST_SKIP() << *reason;
  testing_support::XSession session;
  TempHome home;
  home.write_config(R"({"target_options": {"tradingview": {"enter_delay_ms": 0}}})");
  auto window = session.open_recording_window("AAPL 187.20 Unnamed - TradingView");
  const int port = testing_support::free_port();
  testing_support::RunningProgram program({}, {{"HOME", home.path().string()},
                                               {"DISPLAY", session.display()},
                                               {"QUILLMERE_CONNECTOR_PORT", std::to_string(port)}});
  ASSERT_TRUE(program.wait_for_output("config: ")) << program.output();

  const auto run = run_python_client(
      port, "http://localhost",
      {R"(text:{"type": "link", "symbol": "aapl", "target": "tradingview", "channel": "red", "exchange": "nasdaq"})",
       "recv"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 2u) << run.err;
  std::smatch ack;
  EXPECT_TRUE(std::regex_match(
      run.lines[1], ack,
      std::regex(
          R"(recv \{"type": "ack", "symbol": "AAPL", "ok": true, "ms": (\d+), "method": "Linux xdotool"\})")))
      << run.lines[1];
  // "NASDAQ:AAPL" is 11 characters and the Enter key makes the twelfth. The link sent both names
  // in lower case, so this also shows that they are raised to capitals and that the exchange goes
  // in front, with a colon.
  EXPECT_EQ(testing_support::XSession::read_recording(window.file, 12), "NASDAQ:AAPL\n");

  ASSERT_TRUE(program.wait_for_output("client disconnected: ")) << program.output();
  const auto stopped = program.stop(SIGTERM);
  EXPECT_NE(stopped.out.find("typed AAPL -> tradingview (channel red, Linux xdotool, " + ack[1].str() +
                             " ms) OK\n"),
            std::string::npos)
      << stopped.out;
}

}  // namespace
}  // namespace quillmere::server
