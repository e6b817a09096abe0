#pragma once
// Windows programs of the Windows build, run under Wine in a Wine prefix of their own inside a temporary
// folder. The prefix's user folder (what Windows programs see as USERPROFILE) is a link to a home folder
// the test chooses. Wine is asked to end everything it started when the prefix object goes away.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/terminal_run.h"

namespace quillmere::testing_support {

// Where the windows preset builds (build-windows beside build); set at configure time.
std::filesystem::path windows_build_dir();

// Why Windows programs cannot run here (no Wine, no Windows build), or nothing when they can.
std::optional<std::string> wine_skip_reason();

using WineEnv = std::map<std::string, std::string>;

// One Windows program started under Wine, its output (both streams) going to a file: a file, not a
// pipe, because Wine's own background processes would hold a pipe open long after the program ended.
class WineProgram {
 public:
  WineProgram(const std::vector<std::string>& argv, const WineEnv& env, const std::filesystem::path& output);
  ~WineProgram();  // ends the program when it still runs
  WineProgram(const WineProgram&) = delete;
  WineProgram& operator=(const WineProgram&) = delete;

  std::string output() const;
  // Waits until the output holds `text` (true), or the program ends or the limit passes (false).
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The exit status once it ended by itself within the limit; nothing otherwise (it is then ended).
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ctrl+C: Wine turns SIGINT into the console's CTRL_C_EVENT.
  void interrupt();

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

struct WineRun {
  std::optional<int> exit_status;  // nothing when it did not end within the limit
  std::string output;              // both streams
};

class WinePrefix {
 public:
  // Creates the prefix (wineboot: seconds). Throws std::runtime_error when Wine does not come up.
  WinePrefix();
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Points the prefix's user folder at `home`; Windows programs started afterwards live there.
  void use_home(const std::filesystem::path& home);
  // What Windows programs see as their USERPROFILE.
  std::string user_profile() const { return "C:\\users\\" + user_name(); }
  // The same folder as this system sees it.
  std::filesystem::path user_folder() const { return prefix_ / "drive_c" / "users" / user_name(); }

  // Runs a program to its end (killed at the limit).
  WineRun run(const std::vector<std::string>& argv, const WineEnv& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::unique_ptr<WineProgram> start(const std::vector<std::string>& argv, const WineEnv& env = {});
  // Runs a program to its end with a terminal as its console, as from a terminal window.
  TerminalRun run_in_terminal(const std::vector<std::string>& argv, const WineEnv& env = {},
                              const std::optional<TerminalAnswer>& answer = std::nullopt,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Wine names the user, and the profile folder C:\users\<name>, after USER when its server starts, and
  // keeps the name while the server runs. This ends every program of the prefix and starts the server
  // again for another user name (in a UTF-8 locale, so that the name may hold any letter), or for the
  // prefix's own user when given nothing. use_home() then links that user's folder.
  void restart_as(const std::optional<std::string>& user);

  // The path under which Windows programs see a file of this system (drive Z: is the root).
  static std::string windows_path(const std::filesystem::path& path);

 private:
  WineEnv environment(const WineEnv& extra) const;
  std::vector<std::string> wine_argv(const std::vector<std::string>& argv) const;

  const std::string& user_name() const { return session_user_ ? *session_user_ : user_; }
  void start_server();
  void stop_server();

  std::filesystem::path folder_;
  std::filesystem::path prefix_;
  std::string user_;
  std::optional<std::string> session_user_;  // the user name of restart_as, while it holds
  int runs_ = 0;
};

}  // namespace quillmere::testing_support
