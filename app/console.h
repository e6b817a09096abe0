#pragma once
// What the program does with its console window on Windows; nothing elsewhere.

namespace quillmere::app {

// Switches QuickEdit off, so that a click into the console cannot freeze every log write.
void _disable_quick_edit();

// Waits for Enter, so that a console window opened by a double click stays readable.
void _pause_if_windows();

// Whether standard output reaches a terminal or console that the user can read.
bool output_reaches_terminal();

// Whether the console window was opened for this program alone and so closes with it (a program started
// by a double click or by a browser link on Windows). False on systems without console windows.
bool console_is_own_window();

}  // namespace quillmere::app
