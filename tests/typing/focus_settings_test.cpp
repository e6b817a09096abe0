// focus_poll_ms, focus_timeout_ms and return_focus as the backends that raise a window read them.
#include "typing/focus_settings.h"

#include <gtest/gtest.h>

namespace quillmere::typing {
namespace {

// Zero counts as not set, so 0 gives the defaults of 5 ms and 300 ms, while a negative value is
// raised to the lower bound: -3 becomes 1 for the poll and -1 becomes 0 for the limit. Booleans
// count as numbers: true is 1, and false, being 0, falls back on 300.
TEST(FocusSettings, DefaultsAndBounds) {
  struct Case {
    const char* name;
    Json settings;
    long long poll_ms;
    long long limit_ms;
    bool return_focus;
  };
  // A text, a null or settings that are an array give the defaults and no exception.
  const Case cases[] = {
      {"missing", Json::object(), 5, 300, false},
      {"given", Json{{"focus_poll_ms", 20}, {"focus_timeout_ms", 900}, {"return_focus", true}}, 20, 900, true},
      {"zero means the default", Json{{"focus_poll_ms", 0}, {"focus_timeout_ms", 0}}, 5, 300, false},
      {"negative gives the lower bound", Json{{"focus_poll_ms", -3}, {"focus_timeout_ms", -1}}, 1, 0, false},
      {"true and false", Json{{"focus_poll_ms", true}, {"focus_timeout_ms", false}}, 1, 300, false},
      {"no upper bound", Json{{"focus_timeout_ms", 86400000}}, 5, 86400000, false},
      {"no whole number", Json{{"focus_poll_ms", nullptr}, {"focus_timeout_ms", "soon"}}, 5, 300, false},
      {"settings that are no object", Json::array({1, 2}), 5, 300, false},
  };
  for (const Case& row : cases) {
    const FocusSettings focus = focus_settings(row.settings);
    EXPECT_EQ(focus.poll_ms, row.poll_ms) << "case: " << row.name;
    EXPECT_EQ(focus.limit_ms, row.limit_ms) << "case: " << row.name;
    EXPECT_EQ(focus.return_focus, row.return_focus) << "case: " << row.name;
  }
}

}  // namespace
}  // namespace quillmere::typing
