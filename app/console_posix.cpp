#include "app/console.h"

namespace quillmere::app {

// A terminal on these systems stays open after the program ends; there is nothing to switch or wait for.
void _disable_quick_edit() {}
void _pause_if_windows() {}

}  // namespace quillmere::app
