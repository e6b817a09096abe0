#pragma once
// The few blocking socket calls that a connection needs, behind a portable declaration; each system
// implements them in its own file (socket_io_posix.cpp, socket_io_win32.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::server {

// Wide enough for a file descriptor and for a Windows SOCKET alike.
using SocketHandle = std::intptr_t;

// The remote end of an accepted connection: dotted IPv4 address and port.
struct PeerAddress {
  std::string host;
  int port = 0;
};

// Up to max bytes; 0 when the stream has ended or the read failed (the two end a connection alike).
std::size_t socket_recv(SocketHandle socket, char* dst, std::size_t max);

// The next byte, waiting for it without consuming it; nothing when the stream has ended or failed.
std::optional<std::uint8_t> socket_peek_byte(SocketHandle socket);

// Up to max of the bytes that have arrived and not been read yet, without consuming them and without
// waiting; empty when there are none.
std::string socket_peek_waiting(SocketHandle socket, std::size_t max);

// Sends every byte, looping over partial sends; false on a socket error. Never raises SIGPIPE.
bool socket_send_all(SocketHandle socket, std::string_view bytes);

// True when the other end has closed the connection (or it has failed), as far as the system can tell
// at once: never waits and never consumes a byte.
bool socket_peer_closed(SocketHandle socket);

// Closes the socket; an error of the close itself is ignored.
void socket_close(SocketHandle socket);

// Ends the connection from another thread: a read that waits on it, or the next one, returns as at the
// end of the stream. The descriptor stays open for its own thread to close, so it cannot be reused
// under that thread's feet.
void socket_shed(SocketHandle socket);

}  // namespace quillmere::server
