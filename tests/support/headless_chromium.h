#pragma once
// Debian's chromium, headless, for browser tests: a fresh profile and home each time, run as root
// without the sandbox, with the background services off (they would reach for the network). Every
// process it starts is ended with its process group, also when a test fails half-way.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing_support {

class HeadlessChromium {
 public:
  // The browser's path on the search path, or nothing when it is not installed.
  static std::optional<std::string> executable();

  // Opens `url` and leaves the browser running until this object goes away.
  explicit HeadlessChromium(const std::string& url);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // The end of what the browser wrote to its standard error, for failure messages.
  std::string diagnostics() const;

  // Loads `url`, lets the browser print the document as it stands after loading (--dump-dom) and
  // returns it; nothing when the browser does not finish within the limit.
  static std::optional<std::string> dump_dom(const std::string& url,
                                             std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  HeadlessChromium(const std::vector<std::string>& extra_arguments, bool capture_output);
  // Waits for the browser to end by itself; false when the limit passes first.
  bool wait(std::chrono::milliseconds limit);
  void end();

  std::filesystem::path folder_;  // profile, home and output files
  int pid_ = -1;
  bool exited_ = false;
};

}  // namespace quillmere::testing_support
