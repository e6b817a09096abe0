/*
 * Runs FileLog against a file in a temporary home and matches the text read back as a whole or
 * line by line, so a stray or altered byte fails the test. The cases cover appending, eight
 * threads sharing one log, and the line end handed to the constructor.
 */
#include "settings/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace quillmere::settings {
namespace {

TEST(Log, LinesAreTimestampedAppendedAndKeepUtf8InTheFile) {
  testing_support::TempHome home;
  // This text must still stand first afterwards, which shows that the log appends and does not
  // truncate.
  testing_support::write_file(home.log_path(), "earlier line\n");
  FileLog(home.log_path().string(), "\n").log("typed AAPL \xE2\x80\x94 caf\xC3\xA9");
  std::string text = home.read_log();
  EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                "typed AAPL \xE2\x80\x94 caf\xC3\xA9\n")))
      << text;
}

TEST(Log, LinesOfConcurrentThreadsNeverInterleave) {
  testing_support::TempHome home;
  FileLog log(home.log_path().string(), "\n");
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; payload and log are shared and
    // outlive the joins below.
    threads.emplace_back([t, &payload, &log] {
      for (int i = 0; i < 100; ++i) log.log("thread " + std::to_string(t) + " " + payload);
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(home.read_log());
  std::string line;
  int count = 0;
  const std::regex shape("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d thread [0-7] x{300}");
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, shape)) << line.substr(0, 80);
  }
  // 8 threads times 100 lines: the shape check finds mixed lines, the count finds lost ones.
  EXPECT_EQ(count, 800);
}

TEST(Log, WindowsLineEndsAreWrittenByteForByte) {
  testing_support::TempHome home;
  FileLog log(home.log_path().string(), "\r\n");
  log.log("first");
  log.log("second \xE2\x80\x94 two");
  EXPECT_TRUE(std::regex_match(home.read_log(), std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d first\r\n"
                                                          "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d second \xE2\x80\x94 two\r\n")))
      << home.read_log();
}

}  // namespace
}  // namespace quillmere::settings
