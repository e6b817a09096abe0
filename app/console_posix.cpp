#include <unistd.h>

#include "app/console.h"

namespace quillmere::app {

// A terminal on these systems stays open after the program ends; there is nothing to switch or wait for.
void _disable_quick_edit() {}
void _pause_if_windows() {}

bool output_reaches_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool console_is_own_window() { return false; }

}  // namespace quillmere::app
