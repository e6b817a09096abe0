#pragma once
// The few socket calls the DAS command channel makes. The system calls have one implementation file per
// OS family (das_socket_posix.cpp, das_socket_win32.cpp); _das_connect, which puts them together with a
// lookup that has a time limit, and the channel logic in das_channel.cpp stay the same everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::das {

// A native socket: a file descriptor on POSIX systems, a SOCKET on Windows.
using DasSocket = std::intptr_t;

// One address to try, as the system's resolver gives it: the arguments for socket() and the bytes of
// the socket address (port included).
struct DasAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string address_bytes;
};
using DasAddresses = std::vector<DasAddress>;

class DasNameLookup;

// Resolves the host and tries its addresses in order, each within `timeout_s`, until one accepts.
// A numeric address needs no lookup; a host name is looked up through `names`, which waits for it at
// most `timeout_s`. Writes on the open connection are limited to the same time. Nothing when the name
// does not resolve in time or no address accepts.
std::optional<DasSocket> _das_connect(const std::string& host, int port, double timeout_s, DasNameLookup& names);
// The same with a lookup of its own (a one-off check that is not repeated).
std::optional<DasSocket> _das_connect(const std::string& host, int port, double timeout_s);

// Per system. The host as a numeric IPv4 or IPv6 address, without asking any resolver; nothing when it
// is not one.
std::optional<DasAddresses> _das_numeric_address(const std::string& host, int port);

// Per system. The system resolver's answer for a host name; nothing when it has none. It waits as long
// as the resolver does, so the channel calls it only through DasNameLookup.
std::optional<DasAddresses> _das_resolve_name(const std::string& host, int port);

// Per system. Tries the addresses in order, each within `timeout_s`, until one accepts, and limits the
// writes on the open connection to the same time.
std::optional<DasSocket> _das_connect_to(const DasAddresses& addresses, double timeout_s);

// Writes every byte, looping over partial writes. False on a socket error or when the time limit passes.
bool _das_write_all(DasSocket sock, std::string_view bytes);

// Without blocking: reads and discards whatever the peer has sent, and tells whether the connection is
// still open. False once the peer has closed or reset it.
bool _das_peer_open(DasSocket sock);

// Closes the socket, ignoring any error.
void _das_close(DasSocket sock);

}  // namespace quillmere::das
