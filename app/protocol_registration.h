#pragma once
// The quillmere:// scheme registration. Only Windows offers it; elsewhere the websocket path is the way in.

namespace quillmere::app {

// Registers the scheme for the current user; prints the result; 0 on success, 1 on failure.
int register_protocol();

// Removes the scheme; 0 on success, 1 otherwise.
int unregister_protocol();

}  // namespace quillmere::app
