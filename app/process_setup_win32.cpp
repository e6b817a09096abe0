#include <winsock2.h>

#include "app/process_setup.h"

namespace quillmere::app {

// Winsock must be started before any socket call; it stays started until the process ends. A peer
// that closes early gives a send error on Windows anyway: there is no SIGPIPE to ignore.
void prepare_process() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

}  // namespace quillmere::app
