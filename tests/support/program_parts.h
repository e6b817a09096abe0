#pragma once
// The objects the program's main makes, made the same way for a test (under the current HOME), and the
// small fakes that unit tests hand in instead: a log that keeps its lines and a clock the test moves.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "das/das_channel.h"
#include "send/send.h"
#include "settings/log.h"
#include "settings/paths.h"
#include "typing/typing_backend.h"

namespace quillmere::testing_support {

// The program's log, counting the calls still inside it. A detached connection thread's last act is its
// "client disconnected" line, which is in the file before the call has returned: whoever tears the log
// down after seeing the line must first wait for the call to end.
class InFlightLog final : public settings::Log {
 public:
  explicit InFlightLog(settings::Log& inner) : inner_(inner) {}
  void log(std::string_view message) override;
  // True once no call is inside the log (false when 10 seconds pass first).
  bool wait_idle() const;

 private:
  settings::Log& inner_;
  std::atomic<int> in_flight_{0};
};

// The services log through `counted`; going away, the parts wait for calls still inside it.
struct ProgramParts {
  ProgramParts();
  ~ProgramParts();
  ProgramParts(const ProgramParts&) = delete;
  ProgramParts& operator=(const ProgramParts&) = delete;

  settings::Paths paths;
  settings::FileLog log;
  InFlightLog counted{log};
  std::unique_ptr<typing::TypingBackend> backend;
  das::DasChannel das;
  send::TypingLock typing_lock;
  send::SendServices services;
};

class RecordingLog final : public settings::Log {
 public:
  void log(std::string_view message) override;
  std::vector<std::string> lines() const;
  // All lines joined by line breaks, for "contains" checks.
  std::string text() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// Time stands still until the test or a sleep moves it; sleeping returns at once.
class FakeClock final : public common::Clock {
 public:
  time_point now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;
  void advance(std::chrono::nanoseconds duration) const;
  // Every sleep asked for, in order.
  std::vector<std::chrono::nanoseconds> sleeps() const;

 private:
  mutable std::mutex lock_;
  mutable time_point now_{std::chrono::hours(1)};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace quillmere::testing_support
