#pragma once

namespace quillmere::app {

// Process-wide settings made once at start: a peer that closes a socket or pipe early must give a
// write error, not end the program.
void prepare_process();

}  // namespace quillmere::app
