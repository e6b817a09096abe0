#include "settings/log.h"

#include <ctime>
#include <mutex>

#include "common/log_line.h"

namespace quillmere::settings {
namespace {

// The one lock of the log, for the whole process: a line goes to the console and the file before the
// next one starts. Never destroyed, because detached connection threads may log until the process ends.
std::mutex& log_lock() {
  static auto& lock = *new std::mutex;
  return lock;
}

}  // namespace

void FileLog::log(std::string_view message) {
  const std::string line = common::log_line(std::time(nullptr), message);
  const std::lock_guard<std::mutex> hold(log_lock());
  common::echo_to_console(line);
  common::append_log_line(path_, line, line_end_);
}

}  // namespace quillmere::settings
