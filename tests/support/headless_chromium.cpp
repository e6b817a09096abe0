#include "support/headless_chromium.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "common/process.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace quillmere::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Its own home, so that nothing the browser keeps lands in the user's or the connector's, and its own
// temporary folder, since a browser that is ended leaves its scratch folders behind. Headless needs no
// display; the test's X session is for the typing target alone.
EnvChanges browser_environment(const std::filesystem::path& home) {
  return {{"HOME", home.string()}, {"TMPDIR", home.string()}, {"DISPLAY", std::nullopt}};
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
  ChildSetup setup;
  setup.output_file = folder_ / (capture_output ? "stdout" : "stderr");
  setup.error_file = folder_ / "stderr";
  // Its own process group: the browser starts helper processes, and all of them must end with it.
  setup.own_process_group = true;
  try {
    pid_ = spawn_child(arguments, browser_environment(folder_ / "home"), setup);
  } catch (...) {
    pid_ = -1;
    std::filesystem::remove_all(folder_);
    throw;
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
