#pragma once
#include <ctime>

namespace quillmere::common {

// The broken-down local time of a moment (the platform's thread-safe call).
std::tm local_time(std::time_t when);

}  // namespace quillmere::common
