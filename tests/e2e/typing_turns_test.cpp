// One dispatch types at a time across the user's connector processes, on a real X desktop: links started
// together, a link beside a busy server, a wait that ends at its bound, clicks whose page closed while
// they waited, and a focus delay that would hold typing for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/program_run.h"
#include "support/tcp_client.h"
#include "support/temp_home.h"
#include "support/ws_client.h"
#include "support/x_session.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvChanges;
using testing_support::RunningProgram;
using testing_support::TcpClient;
using testing_support::XSession;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string link_frame(const std::string& symbol, const std::string& target) {
  return testing_support::client_frame(
      1, R"({"type": "link", "symbol": ")" + symbol + R"(", "target": ")" + target + R"(", "channel": "red"})");
}

// The typing lock as another connector process holds it: its own open of the lock file.
class LockFile {
 public:
  explicit LockFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {}
  ~LockFile() { ::close(fd_); }
  bool take() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void release() { ::flock(fd_, LOCK_UN); }
  // Waits until someone else holds the lock (a dispatch is typing); false when the limit passes first.
  bool held_elsewhere_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!take()) return true;
      release();
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  int fd_;
};

class TypingTurnsOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    session_.emplace();
  }

  EnvChanges env() const {
    return {{"HOME", home_.path().string()},
            {"DISPLAY", session_->display()},
            {"QUILLMERE_CONNECTOR_PORT", std::to_string(port_)}};
  }

  fs::path lock_path() const { return home_.path() / ".quillmere-connector.lock"; }

  std::unique_ptr<RunningProgram> start_server() {
    auto server = std::make_unique<RunningProgram>(std::vector<std::string>{}, env());
    EXPECT_TRUE(server->wait_for_output("config: ")) << server->output();
    return server;
  }

  // Link processes started `apart` from each other, each run to its end.
  std::vector<testing_support::ProgramRun> run_links(const std::vector<std::string>& symbols,
                                                     std::chrono::milliseconds apart) {
    std::vector<std::unique_ptr<RunningProgram>> links;
    for (const std::string& symbol : symbols) {
      if (!links.empty()) std::this_thread::sleep_for(apart);
      links.push_back(std::make_unique<RunningProgram>(
          std::vector<std::string>{"quillmere://link/" + symbol + "?channel=red"}, env()));
    }
    std::vector<testing_support::ProgramRun> runs;
    for (auto& link : links) runs.push_back(link->wait(30s));
    return runs;
  }

  // The lines a recording window received beyond the first `already` bytes, once `more` bytes came.
  static std::vector<std::string> new_lines(const fs::path& file, std::size_t already, std::size_t more) {
    return lines_of(XSession::read_recording(file, already + more).substr(already));
  }

  testing_support::TempHome home_;
  int port_ = testing_support::free_port();
  std::optional<XSession> session_;
};

// Every symbol followed by its Enter, as its own line.
std::size_t typed_size(const std::vector<std::string>& symbols) {
  std::size_t size = 0;
  for (const auto& symbol : symbols) size += symbol.size() + 1;
  return size;
}

TEST_F(TypingTurnsOnX11, LinksStartedTogetherTypeEachSymbolWholeOneAfterAnother) {
  // TradingView's plan pauses 0.35 s before Enter: wide open for another link's keys.
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto chart = session_->open_recording_window("AAPL - TradingView");
  struct Round {
    std::vector<std::string> symbols;
    std::chrono::milliseconds apart;
  };
  const Round rounds[] = {
      {{"AAPL", "MSFT"}, 0ms},         {{"AAPL", "MSFT"}, 50ms},         {{"AAPL", "MSFT"}, 150ms},
      {{"IBM", "NVDA", "QCOM"}, 0ms}, {{"IBM", "NVDA", "QCOM"}, 50ms}, {{"IBM", "NVDA", "QCOM"}, 150ms},
  };
  std::size_t received = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(std::to_string(round.symbols.size()) + " links " + std::to_string(round.apart.count()) + " ms apart");
    for (const auto& run : run_links(round.symbols, round.apart)) EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(sorted(new_lines(chart.file, received, typed_size(round.symbols))), sorted(round.symbols));
    received += typed_size(round.symbols);
  }
  const std::string log = home_.read_log();
  EXPECT_EQ(count_of(log, " -> tradingview OK\n"), 15u) << log;
}

TEST_F(TypingTurnsOnX11, ALinkBesideABusyServerTypesInItsOwnTurn) {
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto chart = session_->open_recording_window("AAPL - TradingView");
  auto server = start_server();

  // Two pages click three symbols each, one after the other's ack, while two links come in.
  const std::vector<std::vector<std::string>> clicks = {{"AMD", "BA", "CAT"}, {"DE", "F", "GE"}};
  std::vector<std::thread> pages;
  std::vector<std::string> acks[2];
  for (std::size_t page = 0; page < clicks.size(); ++page) {
    pages.emplace_back([&, page] {
      try {
        TcpClient client(port_);
        if (!testing_support::upgrade(client)) return;
        for (const std::string& symbol : clicks[page]) {
          if (!client.send(link_frame(symbol, "tradingview"))) return;
          const auto ack = testing_support::read_server_frame(client);
          if (!ack) return;
          acks[page].push_back(ack->payload);
        }
      } catch (const std::exception&) {
        // Counted below: fewer acks than clicks.
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  const auto runs = run_links({"HD", "INTC"}, 400ms);
  for (auto& page : pages) page.join();

  for (const auto& run : runs) EXPECT_EQ(run.exit_status, 0) << run.out;
  for (std::size_t page = 0; page < clicks.size(); ++page) {
    ASSERT_EQ(acks[page].size(), 3u);
    for (const auto& ack : acks[page]) EXPECT_EQ(Json::parse(ack)["ok"], true) << ack;
  }
  const std::vector<std::string> all = {"AMD", "BA", "CAT", "DE", "F", "GE", "HD", "INTC"};
  EXPECT_EQ(sorted(new_lines(chart.file, 0, typed_size(all))), sorted(all));
  server->stop(SIGTERM);
}

TEST_F(TypingTurnsOnX11, AWaitForAnotherProcessCountsInTheAckAndEndsAtTheBound) {
  home_.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  auto chart = session_->open_recording_window("AAPL - TradingView");
  LockFile other_process(lock_path());
  auto server = start_server();

  // Another process types for a second: the page's click waits for it, then types.
  ASSERT_TRUE(other_process.take());
  TcpClient page(port_);
  ASSERT_TRUE(testing_support::upgrade(page));
  ASSERT_TRUE(page.send(link_frame("AAPL", "tradingview")));
  std::this_thread::sleep_for(1s);
  other_process.release();
  const auto ack = testing_support::read_server_frame(page);
  ASSERT_TRUE(ack);
  const Json result = Json::parse(ack->payload);
  EXPECT_EQ(result["ok"], true) << ack->payload;
  EXPECT_GE(result["ms"].get<long long>(), 1000) << "the wait is part of the dispatch's time";
  EXPECT_EQ(XSession::read_recording(chart.file, 5), "AAPL\n");

  // Another process that never ends its typing: the link gives up at the bound, having typed nothing.
  ASSERT_TRUE(other_process.take());
  const auto start = std::chrono::steady_clock::now();
  const auto run = testing_support::run_program({"quillmere://link/MSFT?channel=red"}, env(), 30s);
  const auto waited = std::chrono::steady_clock::now() - start;
  other_process.release();
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 20s);
  const std::string log = home_.read_log();
  const auto gave_up = log.find(" not typing MSFT -> tradingview: another dispatch was still typing after 10000 ms\n");
  EXPECT_NE(gave_up, std::string::npos) << log;
  EXPECT_NE(log.find(" protocol dispatch: MSFT -> tradingview FAILED\n", gave_up), std::string::npos) << log;
  EXPECT_EQ(XSession::read_recording(chart.file, 5, 0ms), "AAPL\n");
  server->stop(SIGTERM);
}

TEST_F(TypingTurnsOnX11, ClicksWhosePageClosedWhileTheyWaitedAreDropped) {
  home_.write_config(R"({"focus_delay_ms": 3000})");
  auto tws = session_->open_recording_window("Trader Workstation");
  auto notes = session_->open_recording_window("Notes");  // has the focus
  LockFile lock_file(lock_path());
  auto server = start_server();
  struct Row {
    const char* holder;
    bool another_process;
  };
  // The same server's dispatch first, while Notes still has the focus for its generic click.
  for (const Row row : {Row{"a dispatch of the same server", false}, Row{"another process", true}}) {
    SCOPED_TRACE(std::string("typing: ") + row.holder);
    const std::size_t notes_before = testing_support::read_file(notes.file).size();
    const std::size_t tws_before = testing_support::read_file(tws.file).size();
    const std::size_t drops_before = count_of(home_.read_log(), ": its connection closed while it waited for its turn\n");

    std::optional<TcpClient> holder;
    if (row.another_process) {
      ASSERT_TRUE(lock_file.take());
    } else {
      // A click into the focused window, which pauses 3 s before it types: time enough for the pages
      // below to come in while it holds the turn, also on a busy machine.
      holder.emplace(port_);
      ASSERT_TRUE(testing_support::upgrade(*holder));
      ASSERT_TRUE(holder->send(link_frame("FIRST", "generic")));
      lock_file.held_elsewhere_within(5s);
    }
    // Four clicks from pages that close at once, then two pages that stay, one after the other. Two of
    // the four end the connection; two close their websocket as a browser does: a close frame, with the
    // connection kept open for the answer.
    std::vector<std::unique_ptr<TcpClient>> saying_goodbye;
    for (const std::string symbol : {"GONEA", "GONEB", "GONEC", "GONED"}) {
      auto gone = std::make_unique<TcpClient>(port_);
      ASSERT_TRUE(testing_support::upgrade(*gone));
      ASSERT_TRUE(gone->send(link_frame(symbol, "generic")));
      if (symbol == "GONEC" || symbol == "GONED") {
        ASSERT_TRUE(gone->send(testing_support::client_frame(8, "\x03\xe8")));
        saying_goodbye.push_back(std::move(gone));
      }
      std::this_thread::sleep_for(20ms);
    }
    TcpClient second(port_);
    TcpClient third(port_);
    ASSERT_TRUE(testing_support::upgrade(second));
    ASSERT_TRUE(testing_support::upgrade(third));
    ASSERT_TRUE(second.send(link_frame("SECOND", "tws")));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(third.send(link_frame("THIRD", "tws")));
    if (row.another_process) {
      std::this_thread::sleep_for(700ms);
      lock_file.release();
    }

    for (TcpClient* page : {&second, &third}) {
      const auto ack = testing_support::read_server_frame(*page);
      ASSERT_TRUE(ack);
      EXPECT_EQ(Json::parse(ack->payload)["ok"], true) << ack->payload;
    }
    if (holder) {
      const auto ack = testing_support::read_server_frame(*holder);
      ASSERT_TRUE(ack);
      EXPECT_EQ(Json::parse(ack->payload)["ok"], true) << ack->payload;
      EXPECT_EQ(new_lines(notes.file, notes_before, 6), std::vector<std::string>{"FIRST"});
    } else {
      EXPECT_EQ(new_lines(notes.file, notes_before, 0), std::vector<std::string>{});
    }
    EXPECT_EQ(new_lines(tws.file, tws_before, 13), (std::vector<std::string>{"SECOND", "THIRD"})) << "in order";
    const std::string log = home_.read_log();
    EXPECT_EQ(count_of(log, ": its connection closed while it waited for its turn\n") - drops_before, 4u) << log;
    for (const std::string symbol : {"GONEA", "GONEB", "GONEC", "GONED"}) {
      EXPECT_NE(log.find(" not typing " + symbol + " -> generic: its connection closed while it waited for its turn\n"),
                std::string::npos)
          << log;
    }
  }
  server->stop(SIGTERM);
}

TEST_F(TypingTurnsOnX11, AFocusDelayOfYearsHoldsTypingForFiveSecondsAtMost) {
  home_.write_config(R"({"focus_delay_ms": 1000000000000})");
  auto tws = session_->open_recording_window("Trader Workstation");
  auto notes = session_->open_recording_window("Notes");  // has the focus
  LockFile lock_file(lock_path());
  auto server = start_server();

  TcpClient generic(port_);
  TcpClient other(port_);
  ASSERT_TRUE(testing_support::upgrade(generic));
  ASSERT_TRUE(testing_support::upgrade(other));
  ASSERT_TRUE(generic.send(link_frame("AAPL", "generic")));
  lock_file.held_elsewhere_within(5s);
  ASSERT_TRUE(other.send(link_frame("MSFT", "tws")));

  const auto other_ack = testing_support::read_server_frame(other);
  ASSERT_TRUE(other_ack) << "the tws click on another connection is answered";
  EXPECT_EQ(Json::parse(other_ack->payload)["ok"], true) << other_ack->payload;
  const auto generic_ack = testing_support::read_server_frame(generic);
  ASSERT_TRUE(generic_ack);
  const Json result = Json::parse(generic_ack->payload);
  EXPECT_EQ(result["ok"], true) << generic_ack->payload;
  EXPECT_GE(result["ms"].get<long long>(), 5000) << generic_ack->payload;
  EXPECT_LT(result["ms"].get<long long>(), 9000) << generic_ack->payload;
  EXPECT_EQ(XSession::read_recording(notes.file, 5), "AAPL\n");
  EXPECT_EQ(XSession::read_recording(tws.file, 5), "MSFT\n");
  server->stop(SIGTERM);
}

}  // namespace
}  // namespace quillmere
