#pragma once
// The log: every part of the program writes its lines through a Log it is handed.
#include <string>
#include <string_view>

namespace quillmere::settings {

class Log {
 public:
  virtual ~Log() = default;
  // Writes one line. Never fails.
  virtual void log(std::string_view message) = 0;
};

// The program's log: each line, with its local time, goes to standard output and is appended to the log
// file, under one process-wide lock so that lines of different threads never interleave.
class FileLog final : public Log {
 public:
  FileLog(std::string path, std::string_view line_end) : path_(std::move(path)), line_end_(line_end) {}
  void log(std::string_view message) override;

 private:
  const std::string path_;
  const std::string line_end_;
};

}  // namespace quillmere::settings
