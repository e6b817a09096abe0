#pragma once
// What the program does with its console window on Windows; nothing elsewhere.

namespace quillmere::app {

// Switches QuickEdit off, so that a click into the console cannot freeze every log write.
void _disable_quick_edit();

// Waits for Enter, so that a console window opened by a double click stays readable.
void _pause_if_windows();

}  // namespace quillmere::app
