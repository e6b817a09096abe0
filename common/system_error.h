#pragma once
// The system's own description of an error, as the user reads it on the console and in the log.
#include <string>
#include <system_error>

namespace quillmere::common {

// On Windows a Win32 or Winsock error code, described by FormatMessageW (the C library knows none of
// the Winsock codes); elsewhere an errno value. No line break or final period at the end.
std::string system_error_text(int code);

// An error_code's description: the one above for the system's codes, the category's own otherwise.
std::string error_code_text(const std::error_code& error);

}  // namespace quillmere::common
