#include "typing/macos_notification.h"

#include "common/log_safe.h"

namespace quillmere::typing {
namespace {

// A notification shows a few lines; the log has the whole reason.
constexpr std::size_t NOTIFICATION_TEXT_MAX = 400;

}  // namespace

std::vector<std::string> macos_notification_argv(const std::string& message) {
  // "item -1": the message is the last argument whether or not osascript passes the "--" on.
  return {"osascript",
          "-e",
          "on run argv",
          "-e",
          "display notification (item -1 of argv) with title \"Quillmere Connector\"",
          "-e",
          "end run",
          "--",
          common::log_safe(message, NOTIFICATION_TEXT_MAX)};
}

void show_macos_notification(common::ProcessRunner& runner, const std::string& message) {
  try {
    runner.run(macos_notification_argv(message), NOTIFICATION_LIMIT);
  } catch (...) {
    // Nothing more can be done to reach the user; the log already holds the reason.
  }
}

}  // namespace quillmere::typing
