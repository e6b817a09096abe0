#include "common/log_line.h"

#include "common/console_write.h"
#include "common/local_time.h"
#include "common/utf8.h"

namespace quillmere::common {

std::string log_line(std::time_t when, std::string_view message) {
  const std::tm local = local_time(when);
  char stamp[32];
  const std::size_t size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line(stamp, size);
  line += ' ';
  line += message;
  return line;
}

void echo_to_console(std::string_view line) {
  if (!write_console_line(line)) write_console_line(ascii_form(line));
}

AppendOutcome append_log_line(const std::string& path, std::string_view line, std::string_view line_end) {
  std::string bytes;
  bytes.reserve(line.size() + line_end.size());
  bytes += line;
  bytes += line_end;
  return append_to_file(path, bytes);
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
