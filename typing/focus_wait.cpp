/*
 * Polls a look the caller supplies until it succeeds, gives up or the deadline passes on the given
 * clock; the last two both return false.
 */
#include "typing/focus_wait.h"

#include <algorithm>

#include "typing/fractional_seconds.h"

namespace quillmere::typing {

bool wait_until_in_front(const common::Clock& clock, const FocusSettings& focus,
                         const std::function<std::optional<bool>()>& look,
                         const std::function<void(std::chrono::nanoseconds)>& pause) {
  const auto deadline = clock.now() + from_milliseconds(focus.limit_ms);
  const auto poll = from_milliseconds(focus.poll_ms);
  for (auto now = clock.now(); now < deadline; now = clock.now()) {
    const std::optional<bool> in_front = look();
    if (!in_front) return false;
    if (*in_front) return true;
    // The look itself takes time, so what is left is measured again: with 5 ms polls and 2 ms left
    // the pause is 2 ms.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock.now());
    if (left.count() <= 0) break;
    pause(std::min(poll, left));
  }
  return false;
}

}  // namespace quillmere::typing
