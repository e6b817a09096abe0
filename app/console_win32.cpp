#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/console.h"

namespace quillmere::app {

// With QuickEdit on, a click into the console starts a selection, and while it lasts every write to
// the console blocks: every log line, and with it every dispatch. Any failure here is ignored.
void _disable_quick_edit() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
  SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS);
}

bool output_reaches_terminal() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) != 0;
}

// Windows opens a console for a console program started outside one; then this process is its only one.
bool console_is_own_window() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

// A console window opened by a double click closes with the program: keep the message readable.
void _pause_if_windows() {
  std::fputs("\nPress Enter to close this window.", stdout);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace quillmere::app
