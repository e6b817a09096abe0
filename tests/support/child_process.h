#pragma once
// Starting a child process for a test: its environment (the test's own with changes) and where its
// input and outputs go. Every helper that starts a program or a tool goes through here.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing_support {

// Environment changes for the child: a value replaces the variable, nothing removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The test's own environment with the changes applied, as NAME=value texts.
std::vector<std::string> child_environment(const EnvChanges& changes);

struct ChildSetup {
  // Both outputs appended to this file (standard error to error_file instead, when that is given); or,
  // when no file is given, to out_fd and err_fd (pipe ends).
  std::optional<std::filesystem::path> output_file;
  std::optional<std::filesystem::path> error_file;
  int out_fd = -1;
  int err_fd = -1;
  // Descriptors handed down: (the test's descriptor, its number in the child).
  std::vector<std::pair<int, int>> handed_down;
  // A process group of its own, so that the test can end the child with whatever it started.
  bool own_process_group = false;
};

// Starts argv (a name without a slash is looked up on the test's search path) with standard input from
// /dev/null and no signal blocked. Throws std::runtime_error when it cannot be started.
pid_t spawn_child(const std::vector<std::string>& argv, const EnvChanges& env, const ChildSetup& setup);

}  // namespace quillmere::testing_support
