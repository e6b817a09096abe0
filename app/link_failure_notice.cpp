/*
 * Words the message for a failed link and picks the place to show it. Both message builders put a
 * headline on the first line, then the reason, then the log's path. link_failure_message gets its
 * reason from reason_meaning, which turns a code into a sentence. tell_link_failure takes a
 * finished message, asks the console helpers how the process is attached, and prints it, hands it
 * to the typing backend or stays silent.
 */
#include "app/link_failure_notice.h"

#include "app/console.h"
#include "app/print_text.h"
#include "common/log_safe.h"
#include "typing/typing_backend.h"

namespace quillmere::app {

// Compares the whole code, case included, one by one; a code with no branch here gets the general
// sentence at the end, so a new code needs its own line before that.
std::string reason_meaning(std::string_view reason, std::string_view target) {
  const std::string name = common::log_safe(target);
  if (reason == "window_not_found") {
    return "no " + name + " window is open (no window title matches it). Open it and click the link again.";
  }
  if (reason == "focus_timeout") return "the " + name + " window did not come to the front in time.";
  if (reason == "unmappable_char") return "a character of the symbol has no key on this keyboard layout.";
  if (reason == "input_blocked") {
    return "the system let fewer keystrokes through than were sent (a window that runs as administrator "
           "refuses them).";
  }
  if (reason == "accessibility_denied") {
    return "the connector may not type: allow it under System Settings > Privacy & Security > Accessibility.";
  }
  if (reason == "automation_denied") {
    return "the connector may not control System Events: allow it under System Settings > Privacy & "
           "Security > Automation.";
  }
  if (reason == "xdotool_missing") return "the xdotool tool is not installed (sudo apt install xdotool).";
  if (reason == "das_cmd_bad_config") return "the DAS command channel settings do not make a valid command.";
  if (reason == "das_cmd_unreachable") return "DAS Trader's command port could not be reached.";
  return "typing failed; the log says why.";
}

std::string link_failure_message(std::string_view symbol, std::string_view target, std::string_view reason,
                                 std::string_view log_path) {
  // An empty reason becomes "typing_failed", which has no branch in reason_meaning, so the message
  // ends up with the general sentence that points to the log.
  const std::string code = reason.empty() ? "typing_failed" : common::log_safe(reason);
  return "Quillmere link failed: " + std::string(symbol) + " was not typed into " + common::log_safe(target) +
         "\n" + code + " \u2014 " + reason_meaning(code, target) + "\nLog: " + std::string(log_path);
}

std::string bad_link_message(std::string_view url, std::string_view log_path) {
  return "Quillmere link not understood: nothing was typed\n" + common::quoted_capped(url) +
         " is not a valid link (a valid one looks like quillmere://link/AAPL?channel=red).\nLog: " +
         std::string(log_path);
}

// Own window is tested first because both flags can be true at once: (true, true) gives
// own_console, (false, true) gives terminal and (false, false) gives notice.
LinkFailureScreen link_failure_screen(bool console_is_own_window, bool output_reaches_terminal) {
  // A console window of its own is a terminal too, but one that closes before it can be read.
  if (console_is_own_window) return LinkFailureScreen::own_console;
  return output_reaches_terminal ? LinkFailureScreen::terminal : LinkFailureScreen::notice;
}

void tell_link_failure(const std::string& message, typing::TypingBackend& backend) {
  switch (link_failure_screen(console_is_own_window(), output_reaches_terminal())) {
    case LinkFailureScreen::own_console:
      // Printed before the pause: the window closes with the program, so the text must be there
      // while it waits.
      print_text("\n" + message + "\n");
      _pause_if_windows();
      break;
    case LinkFailureScreen::notice:
      backend.show_link_failure(message);
      break;
    case LinkFailureScreen::terminal:
      break;
  }
}

}  // namespace quillmere::app
