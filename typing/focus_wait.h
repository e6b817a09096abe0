#pragma once
// The wait for a target to hold the focus (Linux on either of its paths, Windows): look, and between
// looks pause for at most the poll interval, until the deadline of focus_timeout_ms.
#include <chrono>
#include <functional>
#include <optional>

#include "common/clock.h"
#include "typing/focus_settings.h"

namespace quillmere::typing {

// `look` says whether the target is in front, or nothing when looking can no longer succeed (a lost
// connection); `pause` waits up to the time it is given and may return early when something changed.
// Looks only while the deadline lies ahead, so a limit of 0 never looks; the first look comes at once.
bool wait_until_in_front(const common::Clock& clock, const FocusSettings& focus,
                         const std::function<std::optional<bool>()>& look,
                         const std::function<void(std::chrono::nanoseconds)>& pause);

}  // namespace quillmere::typing
