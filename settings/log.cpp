#include "settings/log.h"

#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>

#include "common/log_line.h"

namespace quillmere::settings {
namespace {

// The one lock of the console, for the whole process: a line goes to the console (or its queue) before
// the next one starts. Never destroyed, because detached connection threads may log until the process
// ends.
std::mutex& log_lock() {
  static auto& lock = *new std::mutex;
  return lock;
}

std::string dropped_note(std::size_t dropped) {
  return common::log_line(std::time(nullptr), "(the console fell behind: " + std::to_string(dropped) +
                                                  " log lines not shown here; the log file has them all)");
}

}  // namespace

std::string not_regular_log_file_line(const std::string& path) {
  return "log file " + path + " is not a regular file \u2014 logging to the console only";
}

// The queue between the lines' writers and the console's writer thread, guarded by the log lock.
struct FileLog::Echo {
  struct Pending {
    std::string text;
    bool whole_line = true;  // false: the rest of a line whose start the console took already
    std::size_t lines = 1;   // log lines it stands for (a drop note: the lines it counts)
  };

  std::shared_ptr<const common::NoWaitOutput> no_wait;  // standard output written without waiting, or null
  std::deque<Pending> lines;
  std::size_t dropped = 0;  // lines the full queue refused since the last one it took
  bool writing = false;     // the writer is echoing lines it took off the queue
  std::size_t in_flight = 0;  // log lines of the writer's batch not yet echoed
  bool stop = false;
  bool given_up = false;         // the console gets nothing more
  std::condition_variable wake;  // for the writer: lines, a note or stop
  std::condition_variable idle;  // for echo_in_foreground: the writer has echoed what it took

  void take(std::string line, std::size_t counts) {
    if (lines.size() >= CONSOLE_QUEUE_LINES) {
      dropped += counts;
      return;
    }
    take_note();
    lines.push_back({std::move(line), true, counts});
  }

  void take_note() {
    if (dropped == 0) return;
    lines.push_back({dropped_note(dropped), true, dropped});
    dropped = 0;
  }

  bool drained() const { return lines.empty() && dropped == 0 && !writing; }

  std::size_t unshown() const {
    std::size_t count = dropped + in_flight;
    for (const Pending& pending : lines) count += pending.lines;
    return count;
  }
};

namespace {

void run_writer(const std::shared_ptr<FileLog::Echo>& echo, std::atomic<bool>* direct) {
  std::unique_lock<std::mutex> hold(log_lock());
  for (;;) {
    echo->wake.wait(hold, [&] { return echo->stop || !echo->lines.empty() || echo->dropped > 0; });
    if (echo->stop) return;
    echo->take_note();
    std::deque<FileLog::Echo::Pending> batch;
    batch.swap(echo->lines);
    echo->writing = true;
    for (const auto& pending : batch) echo->in_flight += pending.lines;
    hold.unlock();
    for (const auto& pending : batch) {
      if (pending.whole_line) {
        common::echo_to_console(pending.text);
      } else if (echo->no_wait) {
        echo->no_wait->finish(pending.text);
      }
      hold.lock();
      echo->in_flight -= pending.lines;
      const bool stop = echo->stop;
      hold.unlock();
      if (stop) break;
    }
    hold.lock();
    echo->writing = false;
    echo->in_flight = 0;
    // Caught up: lines may go straight out again.
    if (echo->no_wait && echo->drained() && !echo->stop && !echo->given_up) direct->store(true);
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
  const std::time_t now = std::time(nullptr);
  std::string line = common::log_line(now, message);
  // Checking the kind of file costs a system call, a good part of a line's cost: once a second is plenty.
  std::time_t checked = type_checked_.load(std::memory_order_relaxed);
  const bool check_type = checked != now && type_checked_.compare_exchange_strong(checked, now);
  // The file first: it must be complete whatever the console does.
  const common::AppendOutcome appended = common::append_log_line(path_, line, line_end_, check_type);
  if (appended == common::AppendOutcome::not_regular && !not_regular_said_.exchange(true)) {
    echo(common::log_line(std::time(nullptr), not_regular_log_file_line(path_)), 1);
  }
  echo(std::move(line), 1);
}

void FileLog::show(std::string_view text) {
  // The echo gives every piece its line break.
  if (text.ends_with('\n')) text.remove_suffix(1);
  // Not a log line: the notes that count lines the console missed leave it out.
  echo(std::string(text), 0);
}

namespace {

// The line to an output that does not wait, as the direct echo does it: once more with "?" for what the
// console may not show when the output refuses it, then nothing. True when the line is done with (sent,
// or refused for good); false when the output did not take all of it for now, with what it did not take
// in rest. The line break goes on and off the line in place.
bool send_without_waiting(const common::NoWaitOutput& output, std::string& line, std::size_t& written,
                          std::string& rest) {
  line += '\n';
  common::NoWaitWrite sent = output.write(line);
  std::string ascii;
  if (sent.failed && sent.written == 0) {
    ascii = common::ascii_form(std::string_view(line).substr(0, line.size() - 1)) + '\n';
    sent = output.write(ascii);
  }
  const std::string_view bytes = ascii.empty() ? std::string_view(line) : std::string_view(ascii);
  written = sent.written;
  const bool done = sent.written == bytes.size() || sent.failed;
  if (!done) rest.assign(bytes.substr(sent.written));
  line.pop_back();
  return done;
}

}  // namespace

void FileLog::echo(std::string line, std::size_t counts) {
  std::size_t written = 0;
  std::string rest;
  if (direct_.load(std::memory_order_acquire) && no_wait_->whole_or_nothing(line.size() + 1)) {
    // Nothing waits in the queue, and the output takes the line whole or not at all: no lock needed.
    if (send_without_waiting(*no_wait_, line, written, rest)) return;
  }
  const std::lock_guard<std::mutex> hold(log_lock());
  if (!echo_) {
    common::echo_to_console(line);
    return;
  }
  Echo& queue = *echo_;
  if (queue.given_up) return;
  if (queue.no_wait && queue.drained() && !no_wait_->whole_or_nothing(line.size() + 1)) {
    // A terminal, or a long line: nothing waits ahead of it, and the lock keeps other lines out of it.
    if (send_without_waiting(*queue.no_wait, line, written, rest)) return;
    if (written > 0) {
      direct_.store(false);
      queue.lines.push_back({std::move(rest), false, counts});
      queue.wake.notify_one();
      return;
    }
  }
  // The console is full for now: this line and every later one wait for the writer, in order.
  direct_.store(false);
  queue.take(std::move(line), counts);
  queue.wake.notify_one();
}

void FileLog::echo_in_background() {
  const std::lock_guard<std::mutex> hold(log_lock());
  if (echo_) return;
  if (!no_wait_) {
    if (auto output = common::NoWaitOutput::standard_output()) {
      no_wait_ = std::make_shared<const common::NoWaitOutput>(std::move(*output));
    }
  }
  echo_ = std::make_shared<Echo>();
  echo_->no_wait = no_wait_;
  writer_ = std::thread(run_writer, echo_, &direct_);
  if (no_wait_) direct_.store(true, std::memory_order_release);
}

bool FileLog::echo_in_foreground(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(log_lock());
  if (!echo_) return true;
  const std::shared_ptr<Echo> echo = echo_;
  // Lines from now on take the lock, so that they come after what waits in the queue.
  direct_.store(false);
  if (echo->given_up || !echo->idle.wait_for(hold, limit, [&] { return echo->drained(); })) return false;
  // The writer is waiting for work: it sees stop as soon as the lock is free.
  echo->stop = true;
  echo->wake.notify_all();
  echo_.reset();
  hold.unlock();
  writer_.join();
  return true;
}

std::size_t FileLog::give_up_console() {
  std::size_t unshown = 0;
  {
    const std::lock_guard<std::mutex> hold(log_lock());
    if (!echo_ || echo_->given_up) return 0;
    direct_.store(false);
    unshown = echo_->unshown();
    echo_->given_up = true;
    echo_->lines.clear();
    echo_->dropped = 0;
    echo_->stop = true;
    echo_->wake.notify_all();
  }
  if (unshown > 0) {
    std::string note = common::log_line(std::time(nullptr), "(the console took no more output: " +
                                                                std::to_string(unshown) + " log lines not shown there)");
    common::append_log_line(path_, note, line_end_);
  }
  return unshown;
}

}  // namespace quillmere::settings
