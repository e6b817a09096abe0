#pragma once
// How text from outside (a request header, a tool's output, a file, a system message) enters a log line:
// never with a line break or another control character that could forge or garble lines, never as bytes
// that are not UTF-8, and never at a length that would drown the log.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::common {

// Caps for the outside texts of the log lines: enough for any ordinary value, small enough for the log.
inline constexpr std::size_t LOG_TEXT_MAX = 300;     // a header value, a path, a target name
inline constexpr std::size_t LOG_DETAIL_MAX = 2000;  // a tool's error output, a reader's or system's message

// The text unchanged when it is valid UTF-8 of at most `max` bytes with nothing but printable
// characters; otherwise its quoted form (common/quoted.h). A longer text is cut after at most `max`
// bytes, at a character boundary, and followed by a note of how many bytes were cut.
std::string log_safe(std::string_view text, std::size_t max = LOG_TEXT_MAX);

// The quoted form of the text, cut like log_safe: for lines that always show a text quoted.
std::string quoted_capped(std::string_view text, std::size_t max = LOG_TEXT_MAX);

// The quoted form of a list of texts, cut after `max` bytes of the whole quoted list.
std::string quoted_capped(const std::vector<std::string>& texts, std::size_t max = LOG_TEXT_MAX);

// True when the text is valid UTF-8 and every character of it is printable (as the quoted form says).
bool printable_utf8(std::string_view text);

}  // namespace quillmere::common
