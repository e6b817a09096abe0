#pragma once
// Runs the built program as a child process with its own environment, as a user would.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quillmere::testing_support {

struct ProgramRun {
  int exit_status = -1;  // -1 when it did not exit normally (killed by the time limit, a signal)
  std::string out;
  std::string err;
};

ProgramRun run_program(const std::vector<std::string>& arguments, const EnvChanges& env = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

// Any other command: argv[0] is a path, or a name looked up on the test's search path.
ProgramRun run_command(const std::vector<std::string>& argv, const EnvChanges& env = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

// A started program that runs until stopped: for the server.
class RunningProgram {
 public:
  // `launcher`, when given, runs the program: its words come first on the command line (for example
  // /usr/bin/prlimit with its options), then the program and its arguments.
  RunningProgram(const std::vector<std::string>& arguments, const EnvChanges& env = {},
                 const std::vector<std::string>& launcher = {});
  // Another program than the one built here (a path, or a name on the test's search path).
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments, const EnvChanges& env);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // Waits until the standard output holds `text` (true) or the limit passes or the program ends (false).
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends a signal and collects the rest of the output and the exit status.
  ProgramRun stop(int signal_number, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends a signal and waits for the program to end without reading its output, as a console that
  // nobody reads; true when it ended within the limit (wait then gives its status and output).
  bool ends_unread(int signal_number, std::chrono::milliseconds limit);
  // Waits for the program to end by itself.
  ProgramRun wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
  const std::string& output() const { return out_; }

 private:
  void pump(std::chrono::milliseconds limit);
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Another program's listener on 127.0.0.1 at a port, for as long as the object lives. It never accepts.
class HeldPort {
 public:
  explicit HeldPort(int port);  // throws std::runtime_error when the port cannot be taken
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quillmere::testing_support
