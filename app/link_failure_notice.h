#pragma once
// What a failed link tells the trader when no terminal shows the log: a link clicked in a browser runs
// the program without one, and the reason would otherwise be only in the log file.
#include <string>
#include <string_view>

namespace quillmere::typing {
class TypingBackend;
}

namespace quillmere::app {

// A reason code in the trader's words.
std::string reason_meaning(std::string_view reason, std::string_view target);

// The message for a link whose typing failed, and for a link that is not valid. Its first line is a
// headline (a notification's summary); the lines after it say why and where the log is.
std::string link_failure_message(std::string_view symbol, std::string_view target, std::string_view reason,
                                 std::string_view log_path);
std::string bad_link_message(std::string_view url, std::string_view log_path);

// Where the message goes.
enum class LinkFailureScreen {
  terminal,     // the terminal shows the log lines already: nothing more
  own_console,  // a console window that closes with the program: printed, then the wait for Enter
  notice,       // no terminal: the system's own notice, through the typing backend
};
LinkFailureScreen link_failure_screen(bool console_is_own_window, bool output_reaches_terminal);

// Puts the message where this process's trader can read it (console.h decides which).
void tell_link_failure(const std::string& message, typing::TypingBackend& backend);

}  // namespace quillmere::app
