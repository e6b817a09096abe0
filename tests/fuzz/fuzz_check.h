#pragma once
// What the fuzz targets share: a check that makes libFuzzer keep the input as a crash, and a log that
// checks every line it is given is one safe line.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/log_safe.h"
#include "server/front_door.h"
#include "settings/log.h"

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)

namespace quillmere::fuzzing {

// Every line: valid UTF-8, printable (so no line break or other control character), and short. The one
// line break allowed is the program's own, between the crash line's start and its description.
class CheckingLog final : public settings::Log {
 public:
  void log(std::string_view message) override {
    if (message.starts_with(server::CRASH_LINE_START)) message.remove_prefix(server::CRASH_LINE_START.size());
    FUZZ_CHECK(common::printable_utf8(message));
    FUZZ_CHECK(message.size() < 4 * common::LOG_DETAIL_MAX);
  }
};

}  // namespace quillmere::fuzzing
