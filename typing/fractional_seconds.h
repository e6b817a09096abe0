#pragma once
// Fractional seconds from the settings as a duration the clock can sleep or add: settings have no upper
// bound, so a huge value is capped instead of overflowing the clock's integer count.
#include <chrono>

namespace quillmere::typing {

inline std::chrono::nanoseconds from_seconds(double seconds) {
  constexpr double CAP_S = 1e9;  // about 31 years
  if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
  if (seconds > CAP_S) seconds = CAP_S;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

inline std::chrono::nanoseconds from_milliseconds(long long ms) { return from_seconds(static_cast<double>(ms) / 1000.0); }

}  // namespace quillmere::typing
