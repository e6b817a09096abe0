/*
 * Reads the focus settings from JSON over the defaults that FocusSettings itself carries, so a key
 * that is missing or unusable leaves its default standing.
 */
#include "typing/focus_settings.h"

#include <algorithm>

#include "common/whole_number.h"

namespace quillmere::typing {
namespace {

// 0 and a missing value mean the default; the lower bound applies after that.
long long focus_ms(const Json& settings, const char* key, long long fallback, long long floor) {
  long long value = fallback;
  if (auto found = settings.find(key); found != settings.end()) {
    value = common::read_whole_number(*found).value_or(fallback);
  }
  // Comes before the floor: a focus_poll_ms of 0 gives 5, not 1, while -7 gives 1.
  if (value == 0) value = fallback;
  return std::max(value, floor);
}

}  // namespace

FocusSettings focus_settings(const Json& settings) {
  FocusSettings focus;
  focus.poll_ms = focus_ms(settings, "focus_poll_ms", focus.poll_ms, 1);
  focus.limit_ms = focus_ms(settings, "focus_timeout_ms", focus.limit_ms, 0);
  // A number or the text "true" is no boolean and leaves false.
  if (auto found = settings.find("return_focus"); found != settings.end() && found->is_boolean()) {
    focus.return_focus = found->get<bool>();
  }
  return focus;
}

}  // namespace quillmere::typing
