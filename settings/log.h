#pragma once
#include <string_view>

namespace quillmere::settings {

// Where every part of the program writes its log lines. The program's log writes one timestamped line to
// standard output and appends it to the log file; tests hand in their own to read the lines back.
class Log {
 public:
  virtual ~Log() = default;
  // Writes one line. Never fails.
  virtual void log(std::string_view message) = 0;
};

// Writes one timestamped line to standard output and appends it to the log file. Never fails.
void log(std::string_view message);

}  // namespace quillmere::settings
