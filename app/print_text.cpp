/*
 * Writes text to the console, directly or whenever a PrintStream is flushed.
 */
#include "app/print_text.h"

#include "common/console_text.h"

namespace quillmere::app {

void print_text(std::string_view text) { common::write_console_text(text); }

int PrintStream::Buffer::sync() {
  print_text(str());
  // Emptied so that the next flush does not print the same text again.
  str("");
  return 0;
}

}  // namespace quillmere::app
