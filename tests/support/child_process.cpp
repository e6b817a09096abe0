/*
 * Starts a child program with a chosen environment, standard streams and process group.
 * spawn_child gathers the wishes in ChildSetup into posix_spawn file actions and attributes, takes
 * the variables from child_environment, and hands both over in one call. The parent's own
 * environment and descriptors stay as they are, and waiting for the child is left to the caller.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace quillmere::testing_support {
namespace {

// Builds the null-terminated array that posix_spawnp expects. The pointers lead into texts, which
// must therefore outlive the result and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Splits at the first sign only, so A=b=c gives the name A and the value b=c. Entries without
    // one are dropped.
    auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    // A change without a value removes the variable; one with an empty value keeps it, set to
    // nothing.
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

pid_t spawn_child(const std::vector<std::string>& argv, const EnvChanges& env, const ChildSetup& setup) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they are added. Input comes from /dev/null, so a
  // child that reads gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (setup.output_file) {
    constexpr int APPEND = O_WRONLY | O_CREAT | O_APPEND;
    posix_spawn_file_actions_addopen(&actions, 1, setup.output_file->c_str(), APPEND, 0644);
    if (setup.error_file) {
      posix_spawn_file_actions_addopen(&actions, 2, setup.error_file->c_str(), APPEND, 0644);
    } else {
      // Must follow the opening of descriptor 1, so that both streams share one open file.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  } else {
    posix_spawn_file_actions_adddup2(&actions, setup.out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, setup.err_fd, 2);
  }
  for (const auto& [fd, as_fd] : setup.handed_down) posix_spawn_file_actions_adddup2(&actions, fd, as_fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of the calling thread; the empty set keeps signals blocked
  // here from being blocked there.
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (setup.own_process_group) {
    // Group 0 means a new group numbered after the child, so it can be signalled together with its
    // descendants.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // Attributes take effect only when their flag is set.
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts = child_environment(env);
  auto args = pointers(argv_texts);
  auto envp = pointers(env_texts);
  pid_t pid = -1;
  // Returns the error number directly instead of setting errno.
  const int failed = ::posix_spawnp(&pid, argv.at(0).c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  return pid;
}

}  // namespace quillmere::testing_support
