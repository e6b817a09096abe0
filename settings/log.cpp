#include "settings/log.h"

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>

#include "common/log_line.h"

namespace quillmere::settings {
namespace {

// The one lock of the log, for the whole process: a line goes to the file and to the console (or its
// queue) before the next one starts. Never destroyed, because detached connection threads may log
// until the process ends.
std::mutex& log_lock() {
  static auto& lock = *new std::mutex;
  return lock;
}

std::string dropped_note(std::size_t dropped) {
  return common::log_line(std::time(nullptr), "(the console fell behind: " + std::to_string(dropped) +
                                                  " log lines not shown here; the log file has them all)");
}

}  // namespace

// The queue between the lines' writers and the console's writer thread, guarded by the log lock.
struct FileLog::Echo {
  std::deque<std::string> lines;
  std::size_t dropped = 0;  // lines the full queue refused since the last one it took
  bool writing = false;     // the writer is echoing lines it took off the queue
  bool stop = false;
  std::condition_variable wake;  // for the writer: lines, a note or stop
  std::condition_variable idle;  // for echo_in_foreground: the writer has echoed what it took

  void take(std::string line) {
    if (lines.size() >= CONSOLE_QUEUE_LINES) {
      ++dropped;
      return;
    }
    if (dropped > 0) {
      lines.push_back(dropped_note(dropped));
      dropped = 0;
    }
    lines.push_back(std::move(line));
  }

  bool drained() const { return lines.empty() && dropped == 0 && !writing; }
};

namespace {

void run_writer(const std::shared_ptr<FileLog::Echo>& echo) {
  std::unique_lock<std::mutex> hold(log_lock());
  for (;;) {
    echo->wake.wait(hold, [&] { return echo->stop || !echo->lines.empty() || echo->dropped > 0; });
    if (echo->stop) return;
    if (echo->lines.empty()) {
      echo->lines.push_back(dropped_note(echo->dropped));
      echo->dropped = 0;
    }
    std::deque<std::string> batch;
    batch.swap(echo->lines);
    echo->writing = true;
    hold.unlock();
    for (const std::string& line : batch) common::echo_to_console(line);
    hold.lock();
    echo->writing = false;
    echo->idle.notify_all();
  }
}

}  // namespace

FileLog::FileLog(std::string path, std::string_view line_end) : path_(std::move(path)), line_end_(line_end) {}

FileLog::~FileLog() {
  if (echo_in_foreground(std::chrono::seconds(1))) return;
  {
    const std::lock_guard<std::mutex> hold(log_lock());
    echo_->stop = true;
    echo_->wake.notify_all();
  }
  // Stuck in a write to a console that never takes it: the thread keeps its own share of the queue.
  writer_.detach();
}

void FileLog::log(std::string_view message) {
  std::string line = common::log_line(std::time(nullptr), message);
  const std::lock_guard<std::mutex> hold(log_lock());
  // The file first: it must be complete whatever the console does.
  common::append_log_line(path_, line, line_end_);
  if (echo_) {
    echo_->take(std::move(line));
    echo_->wake.notify_one();
    return;
  }
  common::echo_to_console(line);
}

void FileLog::echo_in_background() {
  const std::lock_guard<std::mutex> hold(log_lock());
  if (echo_) return;
  echo_ = std::make_shared<Echo>();
  writer_ = std::thread(run_writer, echo_);
}

bool FileLog::echo_in_foreground(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(log_lock());
  if (!echo_) return true;
  const std::shared_ptr<Echo> echo = echo_;
  if (!echo->idle.wait_for(hold, limit, [&] { return echo->drained(); })) return false;
  // The writer is waiting for work: it sees stop as soon as the lock is free.
  echo->stop = true;
  echo->wake.notify_all();
  echo_.reset();
  hold.unlock();
  writer_.join();
  return true;
}

}  // namespace quillmere::settings
