#pragma once

namespace quillmere::app {

// Opens an IPv4 TCP socket with SO_REUSEADDR, binds 127.0.0.1:port, closes it. Nothing listens.
bool tcp_bind_probe(int port);

// Opens an IPv4 UDP socket, binds 127.0.0.1 at any free port, closes it.
bool udp_bind_probe();

}  // namespace quillmere::app
