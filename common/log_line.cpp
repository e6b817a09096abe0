#include "common/log_line.h"

#include "common/console_write.h"
#include "common/local_time.h"
#include "common/utf8.h"

namespace quillmere::common {

std::string log_line(std::time_t when, std::string_view message) {
  // Every line of a second has the same stamp: each thread forms it once per second, not once per line.
  thread_local std::time_t stamped = -1;
  thread_local char stamp[32];
  thread_local std::size_t stamp_size = 0;
  if (when != stamped || stamp_size == 0) {
    const std::tm local = local_time(when);
    stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    stamped = when;
  }
  std::string line;
  // Room for a line end, so that the file and the console can each take the line with theirs in place.
  line.reserve(stamp_size + 1 + message.size() + 2);
  line.append(stamp, stamp_size);
  line += ' ';
  line += message;
  return line;
}

void echo_to_console(std::string_view line) {
  if (!write_console_line(line)) write_console_line(ascii_form(line));
}

AppendOutcome append_log_line(const std::string& path, std::string& line, std::string_view line_end,
                              bool check_type) {
  line += line_end;
  const AppendOutcome outcome = append_to_file(path, line, check_type);
  line.resize(line.size() - line_end.size());
  return outcome;
}

std::string ascii_form(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t pos = 0; pos < line.size();) {
    const std::int32_t code_point = next_code_point(line, pos);
    out += (code_point >= 0 && code_point < 0x80) ? static_cast<char>(code_point) : '?';
  }
  return out;
}

}  // namespace quillmere::common
