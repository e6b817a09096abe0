#pragma once
// The log: every part of the program writes its lines through a Log it is handed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/console_no_wait.h"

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
// output. The file takes each line in one appending write, so lines of different threads never mix
// there without a lock; on the console one process-wide lock keeps them whole and in order (or, where
// the console takes a line whole or not at all, the single write of each line does). Only a
// regular file is written: the file is opened without waiting, and what is at its path is checked with
// the first line of every second (a FIFO nobody reads and a folder fail at the open itself); anything
// else is said once on the console, and the lines go on to the console alone.
class FileLog final : public Log {
 public:
  FileLog(std::string path, std::string_view line_end);
  ~FileLog() override;
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  void log(std::string_view message) override;

  // Text for the console alone (the banner), not for the file: it goes out as one piece, in order with
  // the lines (in one write wherever the console takes it whole), and once the echo runs in the
  // background it waits for the console no more than they do. The text ends with a line break.
  void show(std::string_view text);

  // From now on a console that stops taking output (a paused terminal, a selection in a Windows console,
  // a pipe nobody reads) holds up no caller. Where the system can write standard output without waiting,
  // the calling thread writes each line at once, as long as the console takes it; what the console does
  // not take waits for one writer thread, in a queue of at most CONSOLE_QUEUE_LINES lines (elsewhere
  // every line goes through that thread). The file still gets every line, in order, before log returns.
  void echo_in_background();

  // Waits up to `limit` for the console to take every queued line, then echoes directly again, so
  // that what the caller prints next comes after them. False when the console did not take them in
  // time: the echo then stays in the background, and nobody waits for the console.
  bool echo_in_foreground(std::chrono::milliseconds limit);

  // For the end of the program, after echo_in_foreground gave up: the console gets nothing more, and the
  // log file gets one note that counts the lines the console never showed. Gives that count.
  std::size_t give_up_console();

  struct Echo;

 private:
  // `counts`: the log lines the text stands for, in the notes of lines the console missed.
  void echo(std::string line, std::size_t counts);

  const std::string path_;
  const std::string line_end_;
  std::atomic<bool> not_regular_said_{false};
  std::atomic<std::time_t> type_checked_{-1};  // the second of the last line whose file type was checked
  std::shared_ptr<Echo> echo_;  // while the echo runs in the background; guarded by the log lock
  std::thread writer_;
  // Standard output written without waiting, once the echo went to the background; set once, then only
  // read. While direct_ is true nothing waits in the queue, and a line that the output takes whole or
  // not at all goes straight to it from the logging thread, without the lock.
  std::shared_ptr<const common::NoWaitOutput> no_wait_;
  std::atomic<bool> direct_{false};
};

// Said once on the console when the log path holds something other than a regular file.
std::string not_regular_log_file_line(const std::string& path);

}  // namespace quillmere::settings
