#pragma once
// The shortest text that reads back as the same double, laid out the way Python's repr() lays it out:
// 8080.0, 0.08, 1e+16, 1e-05, -0.0, inf, nan. Used for JSON numbers and for readable plans.
#include <string>

namespace quillmere::common {

std::string float_repr(double value);

}  // namespace quillmere::common
