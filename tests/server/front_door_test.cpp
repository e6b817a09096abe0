/*
 * Checks what a new connection gets, from its first bytes to an upgrade, a status page or a
 * refusal. The head parser and the origin rule are tested alone; the rest runs whole connections
 * against a server, chiefly through exchange(), which sends one request over a socket and returns
 * the reply and the log. An empty reply means that the server closed without answering, so the log
 * is compared as well.
 */
#include "server/front_door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/byte_stream.h"
#include "server/frame_codec.h"
#include "common/build_info.h"
#include "support/server_harness.h"
#include "support/tcp_client.h"
#include "support/temp_home.h"
#include "support/ws_client.h"

namespace quillmere::server {
namespace {

using testing_support::client_frame;
using testing_support::log_messages;
using testing_support::OneConnectionServer;
using testing_support::TcpClient;
using testing_support::TempHome;
using testing_support::upgrade_request;

const std::string WEB_APP(common::WEB_APP_URL);

std::string expected_status_page() {
  const std::string body =
      "Quillmere Connector v" + std::string(common::VERSION) +
      " is running on this computer.\n\nNext: open " + WEB_APP +
      " -> Settings -> Preferences -> Open tickers in: pick your trading app and click Test "
      "connection.\n";
  // The text without the address and the version is 160 bytes, so 165 holds for a version of five
  // characters such as 1.2.3. A version of another length needs both 165s changed.
  EXPECT_EQ(body.size(), 165 + WEB_APP.size());
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(165 + WEB_APP.size()) + "\r\n\r\n" + body;
}

const std::string FORBIDDEN = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

// One request over a real socket to _handle_client: everything the server sent back, and its log.
struct Exchange {
  std::string reply;
  std::vector<std::string> log;
  // The client's own address as the log prints it. Its port is picked by the system, so expected
  // log lines are built from this.
  std::string peer;
};

Exchange exchange(const std::string& request) {
  TempHome home;
  Exchange result;
  {
    OneConnectionServer server;
    {
      TcpClient client(server.port());
      result.peer = client.peer_text();
      client.send(request);
      // Ends the request stream, so a handler waiting for the rest of a head or for another frame
      // sees the end instead of blocking, and read_to_end() can return.
      client.shutdown_write();
      result.reply = client.read_to_end();
    }
    // The disconnect line is logged as the handler ends; reading the log before that could miss
    // it.
    server.wait_handler();
  }
  result.log = log_messages(home);
  return result;
}

TEST(ReadHttpHeaders, MapsTrimmedLowerCaseNamesToTrimmedValuesTheLastOneWinning) {
  // Header bytes are ISO 8859-1 characters: 0xA0 (no-break space), 0x85 and 0x1F are white space too.
  BufferStream stream(
      "GET / HTTP/1.1\r\n  X-First :  one two \r\nno colon here\r\nx-first: "
      "again\r\nHOST:a:b\r\nEmpty:\r\nOrigin: \xa0http://localhost\x85\x1f\r\nX-Inner: a\xa0" "b\r\n\r\n");
  const auto headers = _read_http_headers(stream);
  ASSERT_TRUE(headers);
  // Names lose their case and outer space, a line without a colon is dropped, and a repeated name
  // keeps its last value. The split is at the first colon, so HOST:a:b gives "a:b". White space
  // inside a value stays, as x-inner shows.
  EXPECT_EQ(*headers, (HeaderMap{{"x-first", "again"},
                                 {"host", "a:b"},
                                 {"empty", ""},
                                 {"origin", "http://localhost"},
                                 {"x-inner", "a\xa0" "b"}}));
}

TEST(ReadHttpHeaders, ChecksOnlyThatTheRequestLineNamesGetOrUpgrade) {
  // The check is a search for GET or UPGRADE anywhere in the line, without regard to case: BUDGET
  // passes because it ends in GET.
  const struct {
    const char* request_line;
    bool read;
  } cases[] = {
      {"GET / HTTP/1.1", true},
      {"get /x HTTP/9", true},
      {"BUDGET", true},
      {"UPGRADE me", true},
      {"POST / HTTP/1.1", false},
      {"HEAD / HTTP/1.1", false},
      {"OPTIONS * HTTP/1.1", false},
      {"", false},
  };
  for (const auto& row : cases) {
    BufferStream stream(std::string(row.request_line) + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(_read_http_headers(stream).has_value(), row.read) << "case: " << row.request_line;
  }
}

TEST(ReadHttpHeaders, NeverCompletesAHeadWhoseLinesEndWithLineFeedAlone) {
  BufferStream stream("GET / HTTP/1.1\nHost: x\n\n");
  EXPECT_EQ(_read_http_headers(stream), std::nullopt);
}

TEST(ReadHttpHeaders, KeepsTheBytesBehindTheHeadForTheFrameReader) {
  const std::string frame = client_frame(OPCODE_TEXT, "first message");
  const std::string input = upgrade_request("http://localhost") + frame;
  BufferStream stream(input);
  ASSERT_TRUE(_read_http_headers(stream));
  EXPECT_EQ(stream.consumed(), input.size());  // the one read took the frame along with the head
  // The frame has already left the input, so it can only come from what the head reader gave back
  // to the stream.
  const auto read = recv_frame(stream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->payload, "first message");
}

TEST(OriginAllowed, AdmitsTheFourOriginsAloneOrWithAColonAndNothingElse) {
  EXPECT_EQ(ALLOWED_ORIGINS()[0], WEB_APP);
  const std::string www = "https://www." + WEB_APP.substr(std::string("https://").size());
  EXPECT_EQ(ALLOWED_ORIGINS()[1], www);
  // An origin passes if it equals a listed one or continues it with a colon, and case counts.
  // Localhost with a bare colon and no port passes; localhostx does not.
  const struct {
    std::string origin;
    bool allowed;
  } cases[] = {
      {WEB_APP, true},
      {www, true},
      {"http://localhost", true},
      {"http://127.0.0.1", true},
      {"http://localhost:5173", true},
      {"http://127.0.0.1:8080", true},
      {WEB_APP + ":443", true},
      {"http://localhost:", true},
      {"http://localhost/", false},
      {"http://localhostx", false},
      {"http://localhost.evil.example", false},
      {WEB_APP + ".evil.example", false},
      {"HTTP://LOCALHOST", false},
      {"http://LocalHost:3000", false},
      {"http://127.0.0.2:8080", false},
      {"https://localhost", false},
      {"null", false},
      {" http://localhost", false},
      {"", false},
  };
  for (const auto& row : cases) EXPECT_EQ(origin_allowed(row.origin), row.allowed) << "case: " << row.origin;
}

TEST(FrontDoor, AnswersAPlainVisitWithTheStatusPageWhateverThePathAndVersion) {
  // Neither request asks for an upgrade, so the origin is not checked: the second one names an
  // unlisted origin and still gets the page.
  for (const std::string request :
       {"GET /anything?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nOrigin: http://evil\r\n\r\n"}) {
    const auto result = exchange(request);
    EXPECT_EQ(result.reply, expected_status_page());
    EXPECT_EQ(result.log, std::vector<std::string>{"client disconnected: " + result.peer});
  }
}

TEST(FrontDoor, SendsNothingToATlsClientAndSaysWhatToDo) {
  // A TLS handshake record begins with 0x16. The length 5 is given because the last byte is zero
  // and would be lost from a C string.
  const auto result = exchange(std::string("\x16\x03\x01\x02\x00", 5));
  EXPECT_EQ(result.reply, "");
  EXPECT_EQ(
      result.log,
      (std::vector<std::string>{
          "a browser tried a SECURE (wss/https) connection -- this happens in Safari, which blocks websites "
          "from reaching apps on this Mac. Use Chrome, Edge, Brave or Firefox for Quillmere on this "
          "computer.",
          "client disconnected: " + result.peer}));
}

TEST(FrontDoor, RefusesAnOriginOutsideTheListWith403AndALogLine) {
  const struct {
    std::string origin;
    std::string shown;
  } cases[] = {
      {"http://127.0.0.2:8000", "'http://127.0.0.2:8000'"},
      {"", "'<none>'"},
  };
  for (const auto& row : cases) {
    const auto result = exchange(upgrade_request(row.origin));
    EXPECT_EQ(result.reply, FORBIDDEN) << "case: " << row.origin;
    EXPECT_EQ(result.log, (std::vector<std::string>{"REJECTED " + result.peer + " -- origin " + row.shown +
                                                        " not allowed. Open Quillmere at " + WEB_APP +
                                                        " (not a preview/other domain) and test again.",
                                                    "client disconnected: " + result.peer}))
        << "case: " << row.origin;
  }
}

TEST(FrontDoor, ClosesSilentlyWhatItCannotTakeAsAnUpgradeOrAVisit) {
  // The POST fails on its request line in spite of its Connection header. A key of spaces is
  // trimmed to nothing and counts as missing, and a valid request line without a single header
  // gets no status page.
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"POST request line", "POST / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\n\r\n"},
      {"HEAD request line", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"request line alone", "GET / HTTP/1.1\r\n\r\n"},
      {"no key", upgrade_request("http://localhost", "")},
      {"empty key",
       "GET / HTTP/1.1\r\nConnection: Upgrade\r\nOrigin: http://localhost\r\nSec-WebSocket-Key:  \r\n\r\n"},
      {"stream ends inside the head", "GET / HTTP/1.1\r\nHost: x\r\n"},
  };
  for (const auto& row : cases) {
    const auto result = exchange(row.request);
    EXPECT_EQ(result.reply, "") << "case: " << row.name;
    EXPECT_EQ(result.log, std::vector<std::string>{"client disconnected: " + result.peer})
        << "case: " << row.name;
  }
}

TEST(FrontDoor, EndsAConnectionWhoseKeyCannotBeDigestedWithACrashLineAndNoResponse) {
  // The byte 0xe9 makes the digest fail; the handler logs that, sends nothing and still writes its
  // disconnect line.
  const auto result = exchange(upgrade_request("http://localhost", "dGhlIHNhbXBsZSBub25jZQ==\xe9"));
  EXPECT_EQ(result.reply, "");
  EXPECT_EQ(result.log, (std::vector<std::string>{"client handler crashed:\nencoding error: the "
                                                  "Sec-WebSocket-Key holds a character outside ASCII",
                                                  "client disconnected: " + result.peer}));
}

TEST(FrontDoor, UpgradesWhenConnectionNamesUpgradeAmongOtherTokens) {
  const std::string request =
      "GET /ws HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nOrigin: http://localhost:3000\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Extensions: permessage-deflate\r\n"
      "Sec-WebSocket-Protocol: chat\r\n\r\n";
  const auto result = exchange(request);
  // Only the front is compared, since the server goes on to send a frame. The response is the
  // fixed one: the offered extension and subprotocol are not taken up.
  ASSERT_EQ(result.reply.substr(0, testing_support::switching_protocols_response().size()),
            testing_support::switching_protocols_response());
  // The cast keeps 0x81 from turning negative where char is signed. With no frame behind the head,
  // the index is the string's end and reads as zero, so the check fails.
  EXPECT_EQ(static_cast<unsigned char>(result.reply[testing_support::switching_protocols_response().size()]),
            0x81u);
  ASSERT_FALSE(result.log.empty());
  EXPECT_EQ(result.log.front(), "client connected: " + result.peer + " (origin http://localhost:3000)");
}

std::string padded_visit(std::size_t total) {
  const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  // start is 32 bytes and end 4, so a total of 16384 gives 16348 letters. total must be at least
  // 36, as the subtraction is unsigned.
  return start + std::string(total - start.size() - end.size(), 'p') + end;
}

TEST(FrontDoor, ReadsAHeadOfExactly16384BytesAndRefusesOneByteMore) {
  ASSERT_EQ(padded_visit(16384).size(), 16384u);
  EXPECT_EQ(exchange(padded_visit(16384)).reply, expected_status_page());
  const auto refused = exchange(padded_visit(16385));
  EXPECT_EQ(refused.reply, "");
  EXPECT_EQ(refused.log, std::vector<std::string>{"client disconnected: " + refused.peer});
}

TEST(FrontDoor, KeepsAFrameSentInTheSameWriteAsTheHead) {
  TempHome home;
  OneConnectionServer server;
  TcpClient client(server.port());
  ASSERT_TRUE(client.send(
      upgrade_request("http://localhost") +
      client_frame(OPCODE_TEXT, R"({"type": "link", "symbol": "msft", "target": "tws", "dryRun": true})")));
  EXPECT_EQ(client.read_until("\r\n\r\n"), testing_support::switching_protocols_response());
  // The server sends a frame of its own right after the upgrade; it has to be read first, or it
  // would be taken for the ack.
  const auto hello = testing_support::read_server_frame(client);
  const auto ack = testing_support::read_server_frame(client);
  ASSERT_TRUE(hello && ack);
  EXPECT_EQ(ack->payload, R"({"type": "ack", "symbol": "MSFT", "dryRun": true})");
}

}  // namespace
}  // namespace quillmere::server
