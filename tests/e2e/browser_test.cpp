// The built connector against a real browser: Debian's chromium, headless, loads pages from the test's
// own HTTP server and talks to the connector the way the web app does; the typed symbol lands in a real
// X window (Xvfb, openbox, xterm, xdotool).
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/build_info.h"
#include "support/headless_chromium.h"
#include "support/http_page_server.h"
#include "support/program_run.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using testing_support::EnvChanges;
using testing_support::HeadlessChromium;
using testing_support::HttpPageServer;
using testing_support::RunningProgram;
using testing_support::TempHome;
using testing_support::XSession;

std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the default ECMAScript format, $& stands for the matched text and a backslash is plain
  // text.
  return std::regex_replace(text, special, R"(\$&)");
}

// The text content of a document that chromium printed: the entities it writes for &, < and >.
std::string without_entities(std::string text) {
  // &amp; has to come last. Replaced first, it would turn "&amp;gt;" into "&gt;", and the later
  // step would decode that again into ">".
  for (const auto& [entity, plain] : {std::pair{"&gt;", ">"}, {"&lt;", "<"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    // Going on from at + 1 steps over the character just written, so "&amp;amp;" becomes "&amp;"
    // and is not decoded a second time.
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), plain);
    }
  }
  return text;
}

std::string link_page() {
  return testing_support::read_file(std::string(QUILLMERE_TESTS_DIR) + "/e2e/pages/link_page.html");
}

// Gives each test its own home and port; a test calls start_connector first and loads a page
// afterwards. The connector is declared after the home, so it is destroyed first, before the
// directory that holds its settings and log.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without chromium
    // reports a skip and not a failure.
    if (!HeadlessChromium::executable()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  }

  // The connector with no arguments, as a user starts it, on a free port with the test's home.
  void start_connector(const std::optional<std::string>& display) {
    EnvChanges env = {{"HOME", home_.path().string()},
                      {"QUILLMERE_CONNECTOR_PORT", std::to_string(port_)},
                      {"DISPLAY", display}};
    connector_.emplace(std::vector<std::string>{}, env);
    // This line of output is the sign that the program has come up; loading a page earlier could
    // race with its start.
    ASSERT_TRUE(connector_->wait_for_output(" config: ")) << connector_->output();
  }

  // Loads the link page from `server` in the browser and returns what the page reported.
  Json run_link_page(HttpPageServer& server, const std::string& host) {
    // The host becomes part of the page's origin, which is what the connector accepts or refuses.
    // The query tells the page which port the connector listens on.
    const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/?port=" + std::to_string(port_);
    HeadlessChromium browser(url);
    const auto report = server.wait_for_report(30s);
    if (!report) {
      ADD_FAILURE() << "the page reported nothing within 30 s\nrequests: " << ::testing::PrintToString(server.request_lines())
                    << "\nbrowser:\n" << browser.diagnostics() << "\nconnector log:\n" << home_.read_log();
      // A null value makes the caller's is_object() assertion stop the test before any field is
      // read.
      return Json();
    }
    return Json::parse(*report);
  }

  TempHome home_;
  // Chosen before the connector starts, because both its environment and the page's URL need the
  // number.
  int port_ = testing_support::free_port();
  std::optional<RunningProgram> connector_;
};

TEST_F(BrowserTest, PageFromLocalhostGetsHelloAndBothAcksAndTheSymbolIsTypedIntoTheWindow) {
  if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
  XSession session;
  // The window must exist before the page asks for typing, and its title has to fit the
  // tradingview alternatives, since that is the target the page dispatches to.
  const auto window = session.open_recording_window("TradingView");
  start_connector(session.display());
  HttpPageServer server("127.0.0.1", link_page());

  const Json report = run_link_page(server, "localhost");
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report.value("outcome", ""), "done") << report.dump();
  const auto& received = report.at("received");
  ASSERT_EQ(received.size(), 3u) << report.dump();
  const std::string version(common::VERSION);
  const std::string packaged = common::IS_FROZEN ? "true" : "false";
  // Frames are compared as raw text, not as parsed JSON, so key order and spacing are held fixed
  // too.
  EXPECT_EQ(received[0].get<std::string>(),
            R"({"type": "hello", "version": ")" + version +
                R"(", "targets": ["das", "tws", "webull", "lightspeed", "thinkorswim", "tradingview", "fidelity", "generic"], )"
                R"("capabilities": ["exchange_in_dispatch", "ack_ms", "das_cmd_channel", "macos_cgevent", )"
                R"("windows_focus_check", "return_focus"], "os": "Linux", "packaged": )" +
                packaged + "}");
  EXPECT_EQ(received[1].get<std::string>(), R"({"type": "ack", "symbol": "AAPL", "dryRun": true})");
  // Only the elapsed time differs from run to run, so it alone is left open as digits.
  EXPECT_TRUE(std::regex_match(received[2].get<std::string>(),
                               std::regex(R"(\{"type": "ack", "symbol": "AAPL", "ok": true, "ms": \d+, "method": "Linux xdotool"\})")))
      << received[2];

  // Four letters and the line feed make the 5 bytes asked for, so the expectation covers the Enter
  // key as well. The page got two acks, yet AAPL is expected once: the dry run types nothing.
  EXPECT_EQ(XSession::read_recording(window.file, 5), "AAPL\n");

  const std::string log = home_.read_log();
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  // The client's port is picked by the system and matched as digits, while the port in the origin
  // is the page server's and is known exactly.
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(client connected: 127\.0\.0\.1:\d+ \(origin http://localhost:)" +
                                                std::to_string(server.port()) + "\\)\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(dry-run: would type AAPL into tradingview \(channel default\)\n)")))
      << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(stamp + R"(typed AAPL -> tradingview \(channel red, Linux xdotool, \d+ ms\) OK\n)")))
      << log;
}

TEST_F(BrowserTest, PageFromAnotherOriginIsRefusedWith403AndLogged) {
  start_connector(std::nullopt);
  HttpPageServer server("127.0.0.2", link_page());
  const std::string origin = "http://127.0.0.2:" + std::to_string(server.port());

  const Json report = run_link_page(server, "127.0.0.2");
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report.value("outcome", ""), "closed") << report.dump();
  // The fallback values are the failing ones, true here and false for sawError, so a field left
  // out of the report cannot pass unnoticed.
  EXPECT_FALSE(report.value("opened", true)) << report.dump();
  EXPECT_TRUE(report.value("sawError", false)) << report.dump();
  EXPECT_EQ(report.value("code", 0), 1006) << report.dump();  // closed abnormally: the handshake failed
  EXPECT_TRUE(report.at("received").empty()) << report.dump();

  // A page script never learns the HTTP status of a failed websocket handshake, so the reason for
  // the refusal is looked up in the connector's log.
  const std::string log = home_.read_log();
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"( REJECTED 127\.0\.0\.1:\d+ -- origin ')" + regex_escaped(origin) +
                      R"(' not allowed\. Open Quillmere at )" + regex_escaped(std::string(common::WEB_APP_URL)) +
                      R"( \(not a preview/other domain\) and test again\.\n)")))
      << log;
  EXPECT_EQ(log.find("client connected"), std::string::npos) << log;
}

TEST_F(BrowserTest, PlainVisitShowsTheStatusPage) {
  start_connector(std::nullopt);
  const auto dom = HeadlessChromium::dump_dom("http://127.0.0.1:" + std::to_string(port_) + "/");
  ASSERT_TRUE(dom.has_value()) << "chromium did not finish";
  const std::string body = "Quillmere Connector v" + std::string(common::VERSION) +
                           " is running on this computer.\n\nNext: open " + std::string(common::WEB_APP_URL) +
                           " -> Settings -> Preferences -> Open tickers in: pick your trading app and click Test "
                           "connection.\n";
  // chromium writes the ">" of "->" as an entity and puts its own markup around the text, hence
  // the decoding and a search in place of an equality check.
  EXPECT_NE(without_entities(*dom).find(body), std::string::npos) << *dom;
}

}  // namespace
}  // namespace quillmere
