#pragma once
// The log: every part of the program writes its lines through a Log it is handed.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quillmere::settings {

class Log {
 public:
  virtual ~Log() = default;
  // Writes one line. Never fails.
  virtual void log(std::string_view message) = 0;
};

// The most lines that wait for a console in the background; beyond it lines are dropped from the
// console (never from the file) and a note says how many.
inline constexpr std::size_t CONSOLE_QUEUE_LINES = 1000;

// The program's log: each line, with its local time, is appended to the log file and goes to standard
// output, under one process-wide lock so that lines of different threads never interleave.
class FileLog final : public Log {
 public:
  FileLog(std::string path, std::string_view line_end);
  ~FileLog() override;
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  void log(std::string_view message) override;

  // From now on one writer thread echoes the lines to the console, from a queue of at most
  // CONSOLE_QUEUE_LINES lines, so that a console that stops taking output (a paused terminal, a
  // selection in a Windows console, a pipe nobody reads) holds up no caller. The file still gets every
  // line, in order, before log returns.
  void echo_in_background();

  // Waits up to `limit` for the console to take every queued line, then echoes directly again, so
  // that what the caller prints next comes after them. False when the console did not take them in
  // time: the echo then stays in the background, and nobody waits for the console.
  bool echo_in_foreground(std::chrono::milliseconds limit);

  struct Echo;

 private:
  const std::string path_;
  const std::string line_end_;
  std::shared_ptr<Echo> echo_;  // while the echo runs in the background; guarded by the log lock
  std::thread writer_;
};

}  // namespace quillmere::settings
