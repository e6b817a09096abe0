#pragma once
// A ProcessRunner that starts nothing: it records every command and answers from a script.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

namespace quillmere::testing_support {

class FakeProcessRunner : public common::ProcessRunner {
 public:
  struct Call {
    std::vector<std::string> argv;
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::steady_clock::time_point at;
  };
  // Decides what one command gives; the default answers every command with exit status 0 and no output.
  using Script = std::function<common::ProcessResult(const std::vector<std::string>& argv)>;

  explicit FakeProcessRunner(Script script = {});

  common::ProcessResult run(const std::vector<std::string>& argv,
                            std::optional<std::chrono::milliseconds> limit) override;

  std::vector<Call> calls() const;
  // The argument vectors alone, in the order they were run.
  std::vector<std::vector<std::string>> argvs() const;

  // Ready-made answers for scripts.
  static common::ProcessResult exited(int status, std::string out = "", std::string err = "");
  static common::ProcessResult timed_out(std::string out = "");
  static common::ProcessResult not_started(std::string error);

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace quillmere::testing_support
