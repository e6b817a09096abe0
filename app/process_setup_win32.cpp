#include <winsock2.h>
#include <windows.h>

#include "app/process_setup.h"

namespace quillmere::app {

// Winsock must be started before any socket call; it stays started until the process ends. A peer
// that closes early gives a send error on Windows anyway: there is no SIGPIPE to ignore.
// The console's title is the program's path until it is set, and a terminal window shows it as its own
// title: a folder on that path ("C:\Users\Rahul Das\...") could then match a target's window title.
void prepare_process() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SetConsoleTitleW(CONSOLE_TITLE);
}

}  // namespace quillmere::app
