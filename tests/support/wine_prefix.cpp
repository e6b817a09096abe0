/*
 * Starts Windows programs through wine64 as child processes, with output going to files, and keeps
 * one Wine server running for them. A WinePrefix builds the environment and argument list, and a
 * WineProgram spawns the child, polls it with waitpid and remembers its end in status_. Callers
 * check wine_skip_reason() first, because the later code dereferences wine_tool() without testing
 * it. The server has to run before wineboot, and wineboot before the user folder can be looked up.
 * Programs share the prefix folder, the session user name and the counter runs_, which keeps their
 * output file names apart.
 */
#include "support/wine_prefix.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace quillmere::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Debian's wine64 package keeps its programs out of the search path.
std::optional<fs::path> wine_tool(const std::string& name) {
  for (const char* folder : {"/usr/lib/wine", "/usr/lib/x86_64-linux-gnu/wine", "/usr/bin"}) {
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

int spawn(const std::vector<std::string>& argv, const WineEnv& env, const fs::path& output) {
  ChildSetup setup;
  setup.output_file = output;
  return spawn_child(argv, EnvChanges(env.begin(), env.end()), setup);
}

// A child that calls exit(3) gives 3; one ended by a signal gives nothing, which the callers store
// in status_ as -1.
std::optional<int> exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

fs::path windows_build_dir() { return QUILLMERE_WINDOWS_BUILD_DIR; }

std::optional<std::string> wine_skip_reason() {
  if (!wine_tool("wine64") || !wine_tool("wineserver")) return "Wine is not installed (apt-get install wine64)";
  if (!fs::exists(windows_build_dir() / "quillmere-connector.exe")) {
    return "no Windows build in " + windows_build_dir().string() +
           " (cmake --preset windows && cmake --build --preset windows)";
  }
  return std::nullopt;
}

WineProgram::WineProgram(const std::vector<std::string>& argv, const WineEnv& env, const fs::path& output)
    : output_(output) {
  pid_ = spawn(argv, env, output);
}

WineProgram::~WineProgram() {
  // With a limit of zero, wait() looks once whether the child has ended, then kills and reaps it,
  // so no zombie stays behind.
  if (!status_ && pid_ > 0) wait(0ms);
}

std::string WineProgram::output() const { return read_file(output_); }

bool WineProgram::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = exit_status_of(status).value_or(-1);
    // The file is read once more after the end is seen, since the text may have been written
    // between the first read and the exit.
    if (status_) return output().find(text) != std::string::npos;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<int> WineProgram::wait(std::chrono::milliseconds limit) {
  // Once reaped, the child cannot be waited for again, so the stored result answers later calls. A
  // stored -1 means a signal or the limit ended it, and comes back as nothing.
  if (status_) return *status_ >= 0 ? status_ : std::nullopt;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = exit_status_of(status).value_or(-1);
      return *status_ >= 0 ? status_ : std::nullopt;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait blocks only briefly; it is repeated when a signal
  // interrupts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = -1;
  return std::nullopt;
}

void WineProgram::interrupt() { ::kill(pid_, SIGINT); }

WinePrefix::WinePrefix() : folder_(make_temp_dir("quillmere-wine")), prefix_(folder_ / "prefix") {
  start_server();
  WineRun boot = run({"wineboot", "-i"}, {}, 180s);
  // Only a wineboot that ran out of time or died by a signal counts as a failure here; a nonzero
  // exit status passes.
  if (!boot.exit_status) throw std::runtime_error("wineboot did not finish: " + boot.output);
  // The folder that wineboot made for the user is the one beside Public, so the name is read from
  // the disk and not derived from the environment.
  for (const auto& entry : fs::directory_iterator(prefix_ / "drive_c" / "users")) {
    if (entry.path().filename() != "Public") user_ = entry.path().filename().string();
  }
  if (user_.empty()) throw std::runtime_error("the Wine prefix has no user folder");
}

WinePrefix::~WinePrefix() {
  try {
    stop_server();
  } catch (...) {
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// The prefix's server first, detached, with its output in a file of its own: every program then joins
// it instead of starting one that holds their outputs. It stays until stop_server ends it, or half a
// minute after its last program should a test end without its teardown.
void WinePrefix::start_server() {
  WineProgram server({wine_tool("wineserver")->string(), "-p30"}, environment({}),
                     folder_ / ("wineserver-" + std::to_string(++runs_) + ".txt"));
  // The wineserver command returns once its server runs in the background, so this waits for the
  // start and not for the server's own end.
  if (!server.wait(30s)) throw std::runtime_error("wineserver did not start: " + server.output());
}

// Ends every program of the prefix and the server, and waits until it is gone.
void WinePrefix::stop_server() {
  for (const char* option : {"-k", "-w"}) {
    WineProgram step({wine_tool("wineserver")->string(), option}, environment({}),
                     folder_ / ("wineserver-" + std::to_string(++runs_) + ".txt"));
    // The result is dropped, so a server that has already gone is no error.
    step.wait(30s);
  }
}

void WinePrefix::restart_as(const std::optional<std::string>& user) {
  stop_server();
  // Set between stop and start, because start_server() passes the name on through environment(),
  // and a server that is still running would keep the old one.
  session_user_ = user;
  start_server();
}

void WinePrefix::use_home(const fs::path& home) {
  const fs::path link = prefix_ / "drive_c" / "users" / user_name();
  std::error_code ignored;
  // The first call meets the real folder made by wineboot and removes it with its content; a later
  // call meets the link of the call before and removes just that link, leaving the earlier home
  // folder as it is. A removal that fails shows up below, where creating the link throws.
  if (fs::is_symlink(link, ignored)) {
    fs::remove(link, ignored);
  } else {
    fs::remove_all(link, ignored);
  }
  fs::create_directory_symlink(home, link);
}

WineEnv WinePrefix::environment(const WineEnv& extra) const {
  // WINEDEBUG=-all keeps Wine's own messages out of the output files, and the empty override
  // disables mscoree and mshtml, so that wineboot does not offer to install Mono or Gecko.
  WineEnv env{{"WINEPREFIX", prefix_.string()},
              {"WINEDEBUG", "-all"},
              {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  if (session_user_) {
    env["USER"] = *session_user_;
    env["LOGNAME"] = *session_user_;
    env["LC_ALL"] = "C.UTF-8";
  }
  // Applied last, so a caller's value replaces a default of the same name.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

std::vector<std::string> WinePrefix::wine_argv(const std::vector<std::string>& argv) const {
  std::vector<std::string> full{wine_tool("wine64")->string()};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

WineRun WinePrefix::run(const std::vector<std::string>& argv, const WineEnv& env, std::chrono::milliseconds limit) {
  WineProgram program(wine_argv(argv), environment(env), folder_ / ("run-" + std::to_string(++runs_) + ".txt"));
  // Waiting comes before reading, so the output is complete up to the program's end or its kill.
  std::optional<int> status = program.wait(limit);
  return {status, program.output()};
}

std::unique_ptr<WineProgram> WinePrefix::start(const std::vector<std::string>& argv, const WineEnv& env) {
  return std::make_unique<WineProgram>(wine_argv(argv), environment(env),
                                       folder_ / ("program-" + std::to_string(++runs_) + ".txt"));
}

TerminalRun WinePrefix::run_in_terminal(const std::vector<std::string>& argv, const WineEnv& env,
                                        const std::optional<TerminalAnswer>& answer,
                                        std::chrono::milliseconds limit) {
  const WineEnv full = environment(env);
  return testing_support::run_in_terminal(wine_argv(argv), EnvChanges(full.begin(), full.end()), answer, limit);
}

// For example, /tmp/a b/x.txt becomes Z:\tmp\a b\x.txt. A relative path is first resolved against
// the current folder.
std::string WinePrefix::windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

}  // namespace quillmere::testing_support
