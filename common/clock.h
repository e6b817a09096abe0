#pragma once
// Elapsed time and pauses, behind one seam so that tests can move time themselves. Steady: setting the
// system clock back during a dispatch must never make an elapsed time negative.
#include <chrono>

namespace quillmere::common {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) const = 0;
};

// The real clock: std::chrono::steady_clock and std::this_thread::sleep_for.
const Clock& steady_clock();

// Whole milliseconds from start to end, truncated; never negative.
long long whole_ms_between(Clock::time_point start, Clock::time_point end);

}  // namespace quillmere::common
