#pragma once
// How the backends that raise a window wait for it to reach the front, and whether they hand the focus
// back afterwards: focus_poll_ms, focus_timeout_ms and return_focus as every system reads them.
#include "common/json.h"

namespace quillmere::typing {

struct FocusSettings {
  long long poll_ms = 5;      // 0 or missing means 5; at least 1
  long long limit_ms = 300;   // 0 or missing means 300; a negative limit counts as 0
  bool return_focus = false;  // true only for the JSON value true
};

// `settings` may be any JSON value; what is not an object counts as empty.
FocusSettings focus_settings(const Json& settings);

}  // namespace quillmere::typing
