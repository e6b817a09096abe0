#pragma once
// The first phase of every connection: TLS sniff, request head, status page for plain visits, the
// origin rule and the RFC 6455 opening handshake.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/byte_stream.h"
#include "settings/log.h"
#include "server/socket_io.h"

namespace quillmere::server {

// Lower-case header name to value, both trimmed; a later line with the same name wins.
using HeaderMap = std::map<std::string, std::string>;

inline constexpr std::string_view WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr std::size_t MAX_HEAD_BYTES = 16384;
inline constexpr std::size_t HEAD_READ_BYTES = 2048;
// The start of the line that ends a connection on a failure other than the peer going away.
inline constexpr std::string_view CRASH_LINE_START = "client handler crashed:\n";

// WEB_APP_URL, the same with "www." before the host, "http://localhost", "http://127.0.0.1".
const std::array<std::string, 4>& ALLOWED_ORIGINS();

// "host:port" of the remote end, or "?" when the accept gave no address.
std::string peer_text(const std::optional<PeerAddress>& address);

// True when the first byte waiting on the stream starts a TLS record (0x16). Consumes nothing.
bool _looks_like_tls(ByteStream& stream);

// The header map of one request head, or nothing. Bytes that arrived behind the head are put back
// into the stream, so a client that sends its first frame without waiting for the 101 loses nothing.
std::optional<HeaderMap> _read_http_headers(ByteStream& stream);

// The whole status-page response, head and body.
std::string status_page();

// An entry of ALLOWED_ORIGINS, alone or followed by ":" and anything. Exact and case-sensitive.
bool origin_allowed(std::string_view origin);

// The Sec-WebSocket-Accept value of a key; nothing when the key holds a character outside ASCII.
std::optional<std::string> _accept_key(std::string_view key);

// Runs the front door on a fresh connection. The origin text when the connection was upgraded;
// nothing when it was refused (with the response and log line that the refusal calls for). `head_read`,
// when given, is called as soon as reading the request head has ended, whatever it found.
std::optional<std::string> _front_door(ByteStream& stream, const std::string& peer, settings::Log& log,
                                       const std::function<void()>& head_read = {});

}  // namespace quillmere::server
