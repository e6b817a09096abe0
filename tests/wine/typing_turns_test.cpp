// Two links of the Windows build started together under Wine type into one Win32 window one after the
// other: each symbol whole, each followed by its Enter, never mixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "support/wine_prefix.h"
#include "support/x_session.h"

namespace quillmere::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits the text at each newline and sorts the pieces, since either link may get its turn first:
// "MSFT\nAAPL\n" gives {"AAPL", "MSFT"}. Mixed keys still show, as "AAMSPLFT\n\n" gives two empty
// lines and one long one.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class WindowsLinksTogether : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = wine_skip_reason()) GTEST_SKIP() << *reason;
    if (auto reason = XSession::skip_reason()) GTEST_SKIP() << *reason;
    desktop_.emplace();
    wine_.emplace();
    home_ = make_temp_dir("quillmere-wine-home");
    wine_->use_home(home_);
  }
  void TearDown() override {
    // The reverse of the order in SetUp: the target window's program goes before the Wine prefix
    // it was started from, and the desktop last. After a skipped test all three are empty, and so
    // is home_, so nothing is removed.
    target_.reset();
    wine_.reset();
    desktop_.reset();
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  static std::string connector() { return (windows_build_dir() / "quillmere-connector.exe").string(); }

  std::optional<XSession> desktop_;
  std::optional<WinePrefix> wine_;
  std::unique_ptr<WineProgram> target_;
  fs::path home_;
};

TEST_F(WindowsLinksTogether, TypeOneWholeSymbolAfterAnother) {
  // TradingView's plan pauses 0.35 s before Enter: wide open for the other link's keys.
  write_file(home_ / ".quillmere-connector.json", R"({"channel_routing": {"red": "tradingview"}})");
  const fs::path received = wine_->folder() / "received.txt";
  target_ = wine_->start({(windows_build_dir() / "tests" / "target_window.exe").string(), "AAPL - TradingView",
                          WinePrefix::windows_path(received)});
  const fs::path ready = fs::path(received.string() + ".ready");
  // Waits up to 30 s (1500 times 20 ms) for the ready file; links started before the window is
  // shown would find no target.
  for (int i = 0; i < 1500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(ready)) << "the target window did not open: " << target_->output();

  // Length of the recording after the rounds so far. The file keeps growing, and each round should
  // add 10 characters: two symbols of four letters, each with its newline.
  std::size_t size = 0;
  for (const auto apart : {0ms, 50ms, 150ms}) {
    SCOPED_TRACE(std::to_string(apart.count()) + " ms apart");
    std::vector<std::unique_ptr<WineProgram>> links;
    for (const std::string symbol : {"AAPL", "MSFT"}) {
      if (!links.empty()) std::this_thread::sleep_for(apart);
      links.push_back(wine_->start({connector(), "quillmere://link/" + symbol + "?channel=red"}));
    }
    // Waiting starts only once both links have been started; waiting inside the loop above would
    // run them one by one and test no overlap.
    for (auto& link : links) EXPECT_EQ(link->wait(60s), 0) << link->output();
    const std::string received_now = XSession::read_recording(received, size + 10);
    // The min keeps substr from throwing if the recording comes back shorter than before; the
    // comparison then fails with an empty list.
    EXPECT_EQ(sorted_lines(received_now.substr(std::min(size, received_now.size()))),
              (std::vector<std::string>{"AAPL", "MSFT"}));
    size = received_now.size();
  }
  const std::string log = read_file(home_ / ".quillmere-connector.log");
  std::size_t typed = 0;
  for (auto at = log.find(" -> tradingview OK"); at != std::string::npos; at = log.find(" -> tradingview OK", at + 1)) {
    ++typed;
  }
  // Three rounds of two links each, all logged to the same file.
  EXPECT_EQ(typed, 6u) << log;
}

}  // namespace
}  // namespace quillmere::testing_support
