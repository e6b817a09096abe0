/*
 * Builds a Windows command line out of separate arguments. Backslashes are counted first and
 * written later, because how many are needed depends on whether a double quote follows them.
 */
#include "common/windows_command_line.h"

namespace quillmere::common {

std::string quote_windows_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string quoted;
  quoted.reserve(argument.size() + 2);
  if (enclose) quoted += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is read as half of a pair, and \" as a literal quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      // No quote follows this run, so it is written as long as it was.
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  if (enclose) {
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
  } else {
    quoted.append(backslashes, '\\');
  }
  return quoted;
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += quote_windows_argument(arguments[i]);
  }
  return line;
}

}  // namespace quillmere::common
