#include "common/console_no_wait.h"

#include <utility>

namespace quillmere::common {

// A Windows console (and a pipe) offers no write that returns instead of waiting: the log hands its
// console lines to its writer thread there, which may wait.
std::optional<NoWaitOutput> NoWaitOutput::standard_output() { return std::nullopt; }

NoWaitOutput::NoWaitOutput(NoWaitOutput&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      owned_(std::exchange(other.owned_, false)),
      whole_up_to_(std::exchange(other.whole_up_to_, 0)) {}

NoWaitOutput& NoWaitOutput::operator=(NoWaitOutput&& other) noexcept {
  handle_ = std::exchange(other.handle_, -1);
  owned_ = std::exchange(other.owned_, false);
  whole_up_to_ = std::exchange(other.whole_up_to_, 0);
  return *this;
}

NoWaitOutput::~NoWaitOutput() = default;

NoWaitWrite NoWaitOutput::write(std::string_view) const { return {0, true}; }

bool NoWaitOutput::finish(std::string_view) const { return false; }

}  // namespace quillmere::common
