#include "support/headless_chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "common/process.h"
#include "support/temp_home.h"

extern char** environ;

namespace quillmere::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> browser_environment(const std::filesystem::path& home) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Its own home, so that nothing the browser keeps lands in the user's or the connector's, and its own
  // temporary folder, since a browser that is ended leaves its scratch folders behind.
  variables["HOME"] = home.string();
  variables["TMPDIR"] = home.string();
  // Headless needs no display; the test's X session is for the typing target alone.
  variables.erase("DISPLAY");
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

std::optional<std::string> HeadlessChromium::executable() { return common::find_executable("chromium"); }

HeadlessChromium::HeadlessChromium(const std::string& url) : HeadlessChromium(std::vector<std::string>{url}, false) {}

HeadlessChromium::HeadlessChromium(const std::vector<std::string>& extra_arguments, bool capture_output)
    : folder_(make_temp_dir("quillmere-chromium")) {
  const auto program = executable();
  if (!program) {
    std::filesystem::remove_all(folder_);
    throw std::runtime_error("chromium is not installed");
  }
  std::filesystem::create_directories(folder_ / "home");
  std::vector<std::string> arguments = {
      *program,
      "--headless",
      "--no-sandbox",  // the tests run as root, where the sandbox refuses to start
      "--user-data-dir=" + (folder_ / "profile").string(),
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
  };
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  std::vector<std::string> env_texts = browser_environment(folder_ / "home");

  const std::string out_path = (folder_ / (capture_output ? "stdout" : "stderr")).string();
  const std::string err_path = (folder_ / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Its own process group: the browser starts helper processes, and all of them must end with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (auto& text : arguments) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  const int failed = ::posix_spawn(&pid_, program->c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    pid_ = -1;
    std::filesystem::remove_all(folder_);
    throw std::runtime_error(std::string("cannot start chromium: ") + std::strerror(failed));
  }
}

HeadlessChromium::~HeadlessChromium() {
  end();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// The main process is left unreaped (WNOWAIT): while it is a zombie its id cannot be reused, so its
// process group still names only the browser's own processes when end() signals it.
bool HeadlessChromium::wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!exited_) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      exited_ = true;
      break;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void HeadlessChromium::end() {
  if (pid_ <= 0) return;
  if (!exited_) {
    ::kill(-pid_, SIGTERM);
    if (!wait(std::chrono::seconds(3))) {
      ::kill(-pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
  }
  // Helpers of the group that outlived the main process.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string HeadlessChromium::diagnostics() const {
  std::string text = read_file(folder_ / "stderr");
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

std::optional<std::string> HeadlessChromium::dump_dom(const std::string& url, std::chrono::milliseconds limit) {
  HeadlessChromium browser({"--dump-dom", url}, true);
  if (!browser.wait(limit)) return std::nullopt;
  return read_file(browser.folder_ / "stdout");
}

}  // namespace quillmere::testing_support
