/*
 * Checks how _ms reads one member of a JSON object as whole milliseconds from 0 to 3000, and when
 * it returns the caller's default instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "dispatch/keystroke_plan.h"

namespace quillmere::dispatch {
namespace {

TEST(MillisecondOption, DefaultAndClamp) {
  struct Row {
    const char* name;
    Json raw;
    int expected;
  };
  // No input contains 77, so that result can only be the default. A number out of range is
  // clamped, not replaced by the default. 1e300 and the largest unsigned value do not fit an int,
  // so the limit has to apply before the conversion.
  const Row rows[] = {
      {"missing member", Json::object(), 77},
      {"plain", Json{{"k", 250}}, 250},
      {"zero", Json{{"k", 0}}, 0},
      {"negative clamps to 0", Json{{"k", -5}}, 0},
      {"above 3000 clamps", Json{{"k", 5000}}, 3000},
      {"3000 stays", Json{{"k", 3000}}, 3000},
      {"huge clamps", Json{{"k", 1e300}}, 3000},
      {"largest unsigned clamps", Json{{"k", std::numeric_limits<std::uint64_t>::max()}}, 3000},
      {"huge text clamps", Json{{"k", "99999999999999999999"}}, 3000},
      {"float truncates", Json{{"k", 150.9}}, 150},
      {"true", Json{{"k", true}}, 1},
      {"false", Json{{"k", false}}, 0},
      {"text", Json{{"k", "250"}}, 250},
      {"text not a number", Json{{"k", "250ms"}}, 77},
      {"null", Json{{"k", nullptr}}, 77},
      {"list", Json{{"k", Json::array({250})}}, 77},
      {"object", Json{{"k", Json{{"v", 250}}}}, 77},
      {"options not an object", Json::array({1, 2}), 77},
      {"options null", nullptr, 77},
  };
  for (const Row& row : rows) EXPECT_EQ(_ms(row.raw, "k", 77), row.expected) << "case: " << row.name;
}

}  // namespace
}  // namespace quillmere::dispatch
