#include <cstdio>

#include "app/protocol_registration.h"

namespace quillmere::app {

// Systems without a registry offer no scheme registration: the running server is the way in.

int register_protocol() {
  std::fputs(
      "Protocol self-registration is Windows-only.\n"
      "macOS/Linux: the websocket path is primary; keep the connector running\n"
      "and quillmere:// wake-up is unnecessary.\n",
      stdout);
  std::fflush(stdout);
  return 1;
}

int unregister_protocol() { return 1; }

}  // namespace quillmere::app
