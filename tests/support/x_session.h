#pragma once
// A real X desktop for tests: Xvfb on a free display, the openbox window manager, and terminal windows
// that write what they receive into a file. Everything started is ended when the session goes away,
// also when a test fails half-way.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing_support {

// A child process in its own process group; the group is ended (TERM, then KILL) and reaped on destruction.
class BackgroundProcess {
 public:
  // Variables that the child gets in place of (or beside) the test's own environment.
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Output of the process goes to `log_file`. `keep_fd`/`as_fd`: a descriptor handed down under that number.
  BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
                    int keep_fd = -1, int as_fd = -1, const Environment& environment = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int pid() const { return pid_; }
  bool running();

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

class XSession {
 public:
  // The tools a session needs that are not on the search path; empty when it can run.
  static std::vector<std::string> missing_tools();
  // Why a test that needs a session cannot run here, or nothing when it can.
  static std::optional<std::string> skip_reason();

  enum class WindowManager { openbox, none };

  // Starts the X server and (unless told not to) the window manager, and points DISPLAY at them. Throws
  // std::runtime_error when they do not come up. What they start writes only into the session's own
  // temporary folder, which stands in for their home, cache and configuration folders.
  explicit XSession(WindowManager window_manager = WindowManager::openbox);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

  struct RecordingWindow {
    std::filesystem::path file;  // where the window's lines go
    std::string id;              // the window id, as xdotool prints it
  };
  // Opens a terminal window with this title whose shell writes every line it receives (without echo)
  // into a new file; returns once the window is mapped and the file is open.
  RecordingWindow open_recording_window(const std::string& title);

  // What a recording window's file holds once it has `size` bytes (or when the limit passes), after a
  // short pause in which stray extra input would show.
  static std::string read_recording(const std::filesystem::path& file, std::size_t size,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The window that has the input focus, as xdotool names it.
  std::string active_window() const;

  // Stops and continues the window manager, to play one that no longer answers.
  void pause_window_manager();
  void resume_window_manager();
  // Stops and continues the X server itself.
  void pause_server();
  void resume_server();

 private:
  void shut_down();

  BackgroundProcess::Environment private_home() const;

  std::filesystem::path folder_;
  std::optional<std::string> previous_display_;
  std::string display_;
  // Ended in reverse order: windows, then the window manager, then the server.
  std::vector<std::unique_ptr<BackgroundProcess>> processes_;
  BackgroundProcess* server_ = nullptr;
  BackgroundProcess* window_manager_ = nullptr;
  int window_count_ = 0;
};

}  // namespace quillmere::testing_support
