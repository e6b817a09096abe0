/*
 * Supplies the real clock as one shared object without state of its own, and measures the span
 * between two readings in whole milliseconds.
 */
#include "common/clock.h"

#include <thread>

namespace quillmere::common {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) const override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

const Clock& steady_clock() {
  // Built once, on the first call, even when several threads make it together.
  static const SteadyClock clock;
  return clock;
}

long long whole_ms_between(Clock::time_point start, Clock::time_point end) {
  if (end <= start) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

}  // namespace quillmere::common
