#include "settings/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "common/utf8.h"
#include "settings/append_file.h"
#include "settings/paths.h"

namespace quillmere::settings {
namespace {

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// The one lock of the log: a line goes to the console and the file before the next one starts.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, size);
}

bool write_console(std::string_view line) {
  std::string out(line);
  out += '\n';
  bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) std::clearerr(stdout);
  return ok;
}

// One "?" for every character outside ASCII, for a console that cannot show them.
std::string ascii_form(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t pos = 0; pos < line.size();) {
    std::int32_t code_point = common::next_code_point(line, pos);
    out += (code_point >= 0 && code_point < 0x80) ? static_cast<char>(code_point) : '?';
  }
  return out;
}

}  // namespace

void log(std::string_view message) {
  std::string line = local_timestamp();
  line += ' ';
  line += message;
  std::string file_line = line;
  file_line += kLineEnd;
  const std::string path = LOG_PATH();
  std::lock_guard<std::mutex> hold(log_lock());
  if (!write_console(line)) write_console(ascii_form(line));
  append_to_file(path, file_line);
}

}  // namespace quillmere::settings
