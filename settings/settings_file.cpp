/*
 * Holds the size-limited read loop that the per-system readers drive through a callback.
 */
#include "settings/settings_file.h"

#include <algorithm>

namespace quillmere::settings {

std::string larger_than(std::size_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

void read_to_end_within(const ReadSome& read_some, std::size_t max_bytes, FileRead& result) {
  char buffer[8192];
  for (;;) {
    // The one byte past the limit tells a full file from a larger one: with a limit of 10 and 10
    // bytes held, it asks for 1.
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - result.text.size());
    const std::optional<std::size_t> got = read_some(buffer, want, result.problem);
    if (!got || *got == 0) return;
    result.text.append(buffer, *got);
    if (result.text.size() > max_bytes) {
      result.problem = larger_than(max_bytes);
      return;
    }
  }
}

}  // namespace quillmere::settings
