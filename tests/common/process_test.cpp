/*
 * Runs real programs through the process runner and checks what comes back: both outputs, the exit
 * status, the time limit and the reason when a start fails. Most scripts go through /bin/sh; a few
 * programs are started directly where a shell would blur the result. The second half checks the
 * search along PATH on a folder tree built for each test, and ends by letting the runner start a
 * program found that way. PATH, the working folder and signal settings belong to the whole
 * process, so each test puts back what it changed.
 */
#include "common/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_home.h"

namespace quillmere::common {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::make_temp_dir;

// With no limit given, the call waits for as long as the script takes.
ProcessResult run_shell(const std::string& script, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  return system_process_runner().run({"/bin/sh", "-c", script}, limit);
}

// True once the process is gone or only a zombie waiting for a parent that may never reap it.
bool process_is_dead(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold blanks or a closing one, so the last one counts. The
  // state letter comes two places on: in "12 (sleep) Z 1" that is Z.
  auto close_paren = line.rfind(')');
  return close_paren == std::string::npos || line.substr(close_paren + 2, 1) == "Z";
}

TEST(ProcessRunner, CapturesBothOutputsAndTheExitStatus) {
  ProcessResult result = run_shell("printf 'out\\n'; printf 'err\\n' >&2; exit 3");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_EQ(result.error, "");
}

TEST(ProcessRunner, PassesArgumentsUnchangedAndReadsLargeOutputOfBothStreams) {
  // More than a pipe buffer on each stream at once: reading one stream to its end before the other
  // would dead-lock.
  ProcessResult result = system_process_runner().run(
      {"/bin/sh", "-c", "head -c 200000 /dev/zero >&2; head -c 300000 /dev/zero; printf '%s|' \"$@\"", "sh",
       "a b", "", "$HOME", "ü"},
      std::nullopt);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err.size(), 200000u);
  // printf repeats its format for each argument, so each one ends in a bar and the empty one shows
  // as two bars in a row. The "sh" before them becomes $0 and is not printed. $HOME staying as it
  // is shows that nothing expands the arguments on the way.
  ASSERT_EQ(result.out.size(), 300000u + std::string("a b||$HOME|ü|").size());
  EXPECT_EQ(result.out.substr(300000), "a b||$HOME|ü|");
}

TEST(ProcessRunner, GivesTheChildNoInputAndDefaultSignals) {
  ProcessResult input = system_process_runner().run({"readlink", "/proc/self/fd/0"}, 5s);
  EXPECT_EQ(input.out, "/dev/null\n");

  // The caller ignores SIGPIPE and SIGXFSZ and blocks SIGTERM here, as the server does; the child must
  // not inherit that. (grep itself, not a shell: a shell clears its mask on start and would hide the fault.)
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto old_file_size = std::signal(SIGXFSZ, SIG_IGN);
  ProcessResult result = system_process_runner().run({"grep", "-E", "^(SigBlk|SigIgn)", "/proc/self/status"}, 5s);
  // Put back before the first assertion, which could leave the test early and pass the changed
  // signal settings on to later tests.
  std::signal(SIGPIPE, old_pipe);
  std::signal(SIGXFSZ, old_file_size);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.out.find("SigBlk:\t0000000000000000"), std::string::npos) << result.out;
  auto ignored_at = result.out.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos);
  // The label and its tab take 8 characters, then 16 hex digits follow. Signal n is bit n-1:
  // SIGPIPE, 13 on Linux, is 0x1000.
  unsigned long long ignored = std::stoull(result.out.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result.out;
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << result.out;
}

TEST(ProcessRunner, ATimeLimitEndsTheChildAndWhatItStarted) {
  const auto start = std::chrono::steady_clock::now();
  // The shell prints the process id of its background sleep and then waits in a second one. Ending
  // the shell alone would leave the first sleep running, and that one has inherited the output
  // pipes too.
  ProcessResult result = run_shell("sleep 30 & echo $!; sleep 30", 300ms);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, -1);
  // Ended by the limit, not by running to its end.
  EXPECT_LT(took, 10s);
  ASSERT_FALSE(result.out.empty());
  // Reads the number up to the line break. The output gathered before the limit must be kept for
  // this to work.
  int grandchild = std::stoi(result.out);
  bool dead = false;
  // Looks for up to two seconds (200 times 10 ms), since a killed process need not be gone the
  // moment the runner returns.
  for (int i = 0; i < 200 && !(dead = process_is_dead(grandchild)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(dead) << "the background sleep " << grandchild << " survived";
}

TEST(ProcessRunner, ATimeLimitAlsoCoversAChildThatClosedItsOutputs) {
  // Both pipes reach their end at once here, so a limit that held only while reading would leave
  // the wait for the exit without one.
  ProcessResult result = run_shell("exec >/dev/null 2>&1; sleep 30", 300ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, -1);
}

TEST(ProcessRunner, AChildThatEndsInTimeIsNotMarkedTimedOut) {
  ProcessResult result = run_shell("echo done", 10s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "done\n");
}

TEST(ProcessRunner, AChildKilledByASignalHasNoExitStatus) {
  ProcessResult result = run_shell("kill -9 $$");
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  // The same -1 as after a time limit; only timed_out tells the two apart.
  EXPECT_EQ(result.exit_status, -1);
}

TEST(ProcessRunner, AProgramThatCannotBeStartedIsReportedNotThrown) {
  fs::path folder = make_temp_dir("quillmere-process");
  fs::path not_executable = folder / "plain";
  // A new file gets no execute permission, which leads to the "permission denied" case below.
  std::ofstream(not_executable) << "#!/bin/sh\n";

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string error;
  };
  // An empty argument vector has no program to name and is reported just like a missing one.
  const Case cases[] = {
      {"missing path", {(folder / "nothing-here").string()}, std::strerror(ENOENT)},
      {"missing name", {"quillmere-no-such-program-anywhere"}, std::strerror(ENOENT)},
      {"not executable", {not_executable.string()}, std::strerror(EACCES)},
      {"empty argument vector", {}, std::strerror(ENOENT)},
  };
  for (const Case& row : cases) {
    ProcessResult result = system_process_runner().run(row.argv, 1s);
    EXPECT_FALSE(result.started) << "case: " << row.name;
    EXPECT_EQ(result.error, row.error) << "case: " << row.name;
    EXPECT_FALSE(result.timed_out) << "case: " << row.name;
  }
  fs::remove_all(folder);
}

TEST(ProcessRunner, ANameIsLookedUpOnTheSearchPath) {
  ProcessResult result = system_process_runner().run({"sh", "-c", "echo $0"}, std::nullopt);
  ASSERT_TRUE(result.started) << result.error;
  // $0 is the name as it was given: the child sees "sh" and not the path at which it was found.
  EXPECT_EQ(result.out, "sh\n");
}

// Points PATH at a test's own folders while it lives.
class ScopedPath {
 public:
  // No value removes PATH altogether, which differs from setting it to an empty text.
  explicit ScopedPath(const std::optional<std::string>& value) {
    // Copied into a string at once, because the setenv below may make the pointer from getenv
    // invalid.
    if (const char* old = std::getenv("PATH")) old_ = old;
    if (value) {
      ::setenv("PATH", value->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ~ScopedPath() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_;
};

// Restores the working folder when a test changed it.
class ScopedCurrentFolder {
 public:
  // The old folder is read in the initialiser, before the body changes it.
  explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Builds a tree in which "tool" exists three times, and only the one in c can be run. A search
// that stops at the first matching name would return the wrong one.
class FindExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("quillmere-path");
    for (const char* folder : {"a", "b", "c", "here"}) fs::create_directory(root_ / folder);
    make_file("a/tool", 0644);            // not executable: skipped
    fs::create_directory(root_ / "b/tool");  // a folder: skipped
    make_file("c/tool", 0755);
    make_file("c/other", 0755);
    make_file("here/local", 0755);
  }
  void TearDown() override { fs::remove_all(root_); }

  void make_file(const std::string& relative, int mode) {
    std::ofstream(root_ / relative) << "#!/bin/sh\n";
    // Sets the mode outright, so the umask has no say in whether a file can be executed.
    fs::permissions(root_ / relative, static_cast<fs::perms>(mode));
  }
  std::string dir(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(FindExecutable, SkipsFilesThatAreNotExecutableAndFolders) {
  ScopedPath path(dir("a") + ":" + dir("b") + ":" + dir("c"));
  EXPECT_EQ(find_executable("tool"), dir("c") + "/tool");
  EXPECT_EQ(find_executable("missing"), std::nullopt);
  EXPECT_EQ(find_executable(""), std::nullopt);
}

TEST_F(FindExecutable, TakesTheFirstFolderInOrder) {
  // Now a and c both hold a usable "other", so only the order in PATH decides; c is named first
  // although a comes first by name.
  make_file("a/other", 0755);
  ScopedPath path(dir("c") + ":" + dir("a"));
  EXPECT_EQ(find_executable("other"), dir("c") + "/other");
}

TEST_F(FindExecutable, AnEmptyEntryMeansTheCurrentFolder) {
  // Gone at the end of the test body, so the process has left this folder before TearDown removes
  // it.
  ScopedCurrentFolder here(root_ / "here");
  {
    // The empty entry is the one between the two colons; neither a nor c holds "local".
    ScopedPath path(dir("a") + "::" + dir("c"));
    auto found = find_executable("local");
    ASSERT_TRUE(found.has_value());
    // Compared as canonical paths, so a relative result is accepted too.
    EXPECT_EQ(fs::canonical(*found), fs::canonical(root_ / "here/local"));
  }
  {
    ScopedPath path(dir("a"));
    // Without an empty entry the current folder is not searched, although "local" lies in it.
    EXPECT_EQ(find_executable("local"), std::nullopt);
  }
  {
    ScopedPath path(std::string(""));
    EXPECT_EQ(find_executable("tool"), std::nullopt);
  }
}

TEST_F(FindExecutable, ANameWithASlashIsCheckedAsItIs) {
  ScopedPath path(dir("a"));
  // Found although PATH names only a: a slash turns the search off. The file must still be
  // executable, as the next check shows.
  EXPECT_EQ(find_executable(dir("c") + "/tool"), dir("c") + "/tool");
  EXPECT_EQ(find_executable(dir("a") + "/tool"), std::nullopt);
}

TEST_F(FindExecutable, TheRunnerStartsWhatItFinds) {
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file that
  // is still open for writing.
  std::ofstream(root_ / "c/hello") << "#!/bin/sh\necho hello from \"$0\"\n";
  fs::permissions(root_ / "c/hello", static_cast<fs::perms>(0755));
  ScopedPath path(dir("a") + ":" + dir("c"));
  ProcessResult result = system_process_runner().run({"hello"}, 5s);
  ASSERT_TRUE(result.started) << result.error;
  // For a script started by its #! line, $0 is the path handed to the system, so this shows where
  // the runner found it.
  EXPECT_EQ(result.out, "hello from " + dir("c") + "/hello\n");
}

}  // namespace
}  // namespace quillmere::common
