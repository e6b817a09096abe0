#pragma once
// Standard output written without ever waiting for it: the log echoes its lines this way from the thread
// that logs them, so that a console that stops taking output (a paused terminal, a pipe nobody reads)
// holds up nobody, and every line still reaches a console that keeps up at once, with no other thread
// involved.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere::common {

struct NoWaitWrite {
  std::size_t written = 0;  // the leading bytes that went out
  bool failed = false;      // the output is broken (not merely full for now)
};

class NoWaitOutput {
 public:
  // Standard output, when this system can write it without waiting (a pipe, a FIFO or a terminal gets a
  // separate non-blocking handle of its own; a regular file never makes a writer wait). Nothing
  // otherwise: the caller then hands its lines to a thread that may wait.
  static std::optional<NoWaitOutput> standard_output();

  NoWaitOutput(NoWaitOutput&& other) noexcept;
  NoWaitOutput& operator=(NoWaitOutput&& other) noexcept;
  NoWaitOutput(const NoWaitOutput&) = delete;
  NoWaitOutput& operator=(const NoWaitOutput&) = delete;
  ~NoWaitOutput();

  // As much of the bytes as the output takes now.
  NoWaitWrite write(std::string_view bytes) const;

  // True when a write of this many bytes goes out whole or not at all (a pipe up to its atomic size, a
  // regular file, the null device; not a terminal), so that writers on several threads never mix their
  // bytes and need no lock for it.
  bool whole_or_nothing(std::size_t size) const { return size <= whole_up_to_; }

  // The rest of bytes that write could not place, waiting as long as it takes; false when the output
  // failed. For the thread that may wait.
  bool finish(std::string_view bytes) const;

 private:
  NoWaitOutput(std::intptr_t handle, bool owned, std::size_t whole_up_to)
      : handle_(handle), owned_(owned), whole_up_to_(whole_up_to) {}
  std::intptr_t handle_ = -1;
  bool owned_ = false;
  std::size_t whole_up_to_ = 0;
};

}  // namespace quillmere::common
