#pragma once
// Shared by the macOS typing tests: a clock that moves only when slept on, and a log that keeps its lines.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "settings/log.h"

namespace quillmere::typing::macos_fakes {

// Starts at an arbitrary point and advances by exactly what it is asked to sleep; nothing really waits.
class FakeClock final : public common::Clock {
 public:
  time_point now() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds duration) const override {
    std::lock_guard<std::mutex> hold(lock_);
    sleeps_.push_back(duration);
    if (journal_ != nullptr) journal_->push_back("sleep " + describe(duration));
    if (duration.count() > 0) now_ += duration;
  }
  // Also notes each sleep as "sleep 5ms" in `journal`, among the calls a test records there.
  void journal_to(std::vector<std::string>* journal) { journal_ = journal; }

  static std::string describe(std::chrono::nanoseconds duration) {
    if (duration.count() % 1000000 == 0) return std::to_string(duration.count() / 1000000) + "ms";
    return std::to_string(duration.count()) + "ns";
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard<std::mutex> hold(lock_);
    return sleeps_;
  }

 private:
  mutable std::mutex lock_;
  mutable time_point now_ = time_point(std::chrono::hours(1000));
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
  std::vector<std::string>* journal_ = nullptr;
};

class RecordingLog final : public settings::Log {
 public:
  void log(std::string_view message) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.emplace_back(message);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace quillmere::typing::macos_fakes
