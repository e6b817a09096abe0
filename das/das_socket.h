#pragma once
// The few socket calls the DAS command channel makes. Each OS family has its own implementation file
// (das_socket_posix.cpp here); the channel logic in das_channel.cpp stays the same everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::das {

// A native socket: a file descriptor on POSIX systems, a SOCKET on Windows.
using DasSocket = std::intptr_t;

// Resolves the host and tries its addresses in order, each within `timeout_s`, until one accepts.
// Writes on the open connection are limited to the same time. Nothing when no address accepts.
std::optional<DasSocket> _das_connect(const std::string& host, int port, double timeout_s);

// Writes every byte, looping over partial writes. False on a socket error or when the time limit passes.
bool _das_write_all(DasSocket sock, std::string_view bytes);

// Without blocking: reads and discards whatever the peer has sent, and tells whether the connection is
// still open. False once the peer has closed or reset it.
bool _das_peer_open(DasSocket sock);

// Closes the socket, ignoring any error.
void _das_close(DasSocket sock);

}  // namespace quillmere::das
