#pragma once
// Runs child processes: the one seam through which the typing backends and the registration commands
// reach outside tools, so that tests can record and script what the tools do.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::common {

struct ProcessResult {
  bool started = false;    // false: the program could not be started; error says why
  int exit_status = -1;    // the exit status, or -1 when it did not exit normally
  bool timed_out = false;  // the time limit ran out and the child was ended
  std::string out;         // captured standard output
  std::string err;         // captured standard error
  std::string error;       // why it could not be started
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] (a path, or a name looked up on the search path) with the remaining arguments, captures
  // both outputs and waits for it to end; with a limit, a child still running when it passes is ended.
  virtual ProcessResult run(const std::vector<std::string>& argv,
                            std::optional<std::chrono::milliseconds> limit) = 0;
};

// The runner that starts real processes.
ProcessRunner& system_process_runner();

// The full path of an executable named `name` on the search path (PATH), or nothing.
std::optional<std::string> find_executable(const std::string& name);

}  // namespace quillmere::common
