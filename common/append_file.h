#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace quillmere::common {

inline constexpr int APPEND_DESCRIPTOR_TRIES = 5;
inline constexpr std::chrono::milliseconds APPEND_DESCRIPTOR_PAUSE{2};

enum class AppendOutcome {
  appended,
  not_regular,  // something other than a regular file is at the path (a FIFO, a directory, a device)
  failed,       // any other failure (no permission, a full disk)
};

// Opens the file for appending without waiting on it (creating it when missing), writes the bytes and
// closes it again. One write carries all the bytes, and appending writers of the same file never mix
// their bytes, so callers need no lock for it. On POSIX systems a write that fails part way (a full
// disk, the file size limit) takes back the part it wrote, unless another writer has appended since, so
// that the next line does not start inside it. (On Windows the file is opened for appending only, which
// cannot shorten it.)
// With check_type, only a regular file is written; without, the open alone is trusted (it never waits,
// and fails on a folder or a FIFO nobody reads), which saves a system call for a caller that checks
// often enough. Where the process has a descriptor limit and has reached it, the open is tried again a
// few times (APPEND_DESCRIPTOR_TRIES, APPEND_DESCRIPTOR_PAUSE apart): other threads open and close the
// log around it, and the descriptor one of them held is usually free again a moment later.
AppendOutcome append_to_file(const std::string& path, std::string_view bytes, bool check_type = true);

}  // namespace quillmere::common
