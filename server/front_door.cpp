/*
 * Takes a fresh connection from its first byte to a completed websocket upgrade or a refusal.
 * _front_door runs the steps in a fixed order: it peeks for TLS, reads the head, answers plain
 * visits with the status page, checks the origin, derives the accept key and sends the 101. The
 * peek has to come before the head is read, because reading consumes the byte it looks at. The
 * header map drives the later decisions, and its keys are lower-case, so lookups must use
 * lower-case names.
 */
#include "server/front_door.h"

#include <algorithm>
#include <cstdint>

#include "common/log_safe.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "server/base64.h"
#include "server/sha1.h"
#include "common/build_info.h"
#include "settings/log.h"

namespace quillmere::server {
namespace {

constexpr std::string_view HEAD_END = "\r\n\r\n";

// Changes A to Z only, whatever the process locale; bytes above 0x7F pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A header byte is the ISO 8859-1 character of the same code, so the no-break space (0xA0), the next-line
// mark (0x85) and the information separators are white space here as in every other trimmed text.
bool is_space(char c) { return common::is_white_space(static_cast<std::uint8_t>(c)); }

// The result is a view into the argument, so the caller's bytes must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Header values are ISO 8859-1 text (one byte, one character); the log writes UTF-8.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast keeps bytes from 0x80 up from turning negative where char is signed: 0xE9 goes in as
  // 233.
  for (const char c : text) common::append_utf8(out, static_cast<std::uint8_t>(c));
  return out;
}

// A missing header and an empty one give the same result, an empty string.
std::string header(const HeaderMap& headers, const std::string& name) {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

const std::string& forbidden_response() {
  static const std::string response = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
  return response;
}

}  // namespace

const std::array<std::string, 4>& ALLOWED_ORIGINS() {
  // Never destroyed: detached connection threads may still check an origin while the process ends.
  static const auto& origins = *new std::array<std::string, 4>([] {
    const std::string web_app(common::WEB_APP_URL);
    std::string www = web_app;
    const auto scheme_end = www.find("://");
    www.insert(scheme_end == std::string::npos ? 0 : scheme_end + 3, "www.");
    return std::array<std::string, 4>{web_app, www, "http://localhost", "http://127.0.0.1"};
  }());
  return origins;
}

std::string peer_text(const std::optional<PeerAddress>& address) {
  if (!address) return "?";
  return address->host + ":" + std::to_string(address->port);
}

bool _looks_like_tls(ByteStream& stream) {
  const auto first = stream.peek_byte();
  return first && *first == 0x16;
}

std::optional<HeaderMap> _read_http_headers(ByteStream& stream) {
  std::string buffer;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    char chunk[HEAD_READ_BYTES];
    const std::size_t got = stream.read_some(chunk, sizeof chunk);
    // The stream ended before the blank line, so the partial head is dropped.
    if (got == 0) return std::nullopt;
    // Only the newly arrived bytes (and the three before them) can complete the terminator.
    const std::size_t search_from = buffer.size() < 3 ? 0 : buffer.size() - 3;
    // search_from was taken from the size before this append: with 2048 bytes held the search
    // starts at 2045, where a terminator split three and one begins.
    buffer.append(chunk, got);
    // The limit counts everything received, including bytes behind the head, and holds the buffer
    // to at most 16384 + 2048 bytes.
    if (buffer.size() > MAX_HEAD_BYTES) return std::nullopt;
    head_end = buffer.find(HEAD_END, search_from);
  }
  stream.put_back(std::string_view(buffer).substr(head_end + HEAD_END.size()));

  const std::string_view head = std::string_view(buffer).substr(0, head_end);
  std::size_t line_start = 0;
  bool request_line = true;
  HeaderMap headers;
  // With "<=" an empty head still reaches the request-line test, which refuses it. The last line
  // sets line_start to head.size() + 2, which ends the loop.
  while (line_start <= head.size()) {
    std::size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view line = head.substr(line_start, line_end - line_start);
    line_start = line_end + 2;
    if (request_line) {
      const std::string lowered = lower_ascii(line);
      // A substring test in any letter case, not a parse of the method.
      if (lowered.find("upgrade") == std::string::npos && lowered.find("get") == std::string::npos) {
        return std::nullopt;
      }
      request_line = false;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers[lower_ascii(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  return headers;
}

// connector_already_running searches this reply for "Quillmere Connector", so that text must stay
// in step with it.
std::string status_page() {
  const std::string body = "Quillmere Connector v" + std::string(common::VERSION) +
                           " is running on this computer.\n\nNext: open " +
                           std::string(common::WEB_APP_URL) +
                           " -> Settings -> Preferences -> Open tickers in: pick your trading app and click "
                           "Test connection.\n";
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool origin_allowed(std::string_view origin) {
  return std::any_of(ALLOWED_ORIGINS().begin(), ALLOWED_ORIGINS().end(), [&](const std::string& entry) {
    return origin == entry || (origin.size() > entry.size() && origin.substr(0, entry.size()) == entry &&
                               origin[entry.size()] == ':');
  });
}

std::optional<std::string> _accept_key(std::string_view key) {
  if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<std::uint8_t>(c) > 0x7F; })) {
    return std::nullopt;
  }
  // The key is hashed as the text it arrived in, without base64 decoding; the 20 digest bytes
  // become 28 characters.
  std::string input(key);
  input += WS_GUID;
  const Sha1Digest digest = sha1(input);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<std::string> _front_door(ByteStream& stream, const std::string& peer, settings::Log& log,
                                       const std::function<void()>& head_read) {
  if (_looks_like_tls(stream)) {
    log.log(
        "a browser tried a SECURE (wss/https) connection -- this happens in Safari, which blocks websites "
        "from reaching apps on this Mac. Use Chrome, Edge, Brave or Firefox for Quillmere on this computer.");
    return std::nullopt;
  }

  const auto headers = _read_http_headers(stream);
  // Runs before the result is examined, so a failed read reports too; the TLS return above skips
  // it.
  if (head_read) head_read();
  if (!headers || headers->empty()) return std::nullopt;

  // Searched as a substring because the header may be a list, such as "keep-alive, Upgrade".
  if (lower_ascii(header(*headers, "connection")).find("upgrade") == std::string::npos) {
    stream.write_all(status_page());
    return std::nullopt;
  }

  const std::string origin = header(*headers, "origin");
  // A request without an Origin header arrives here as an empty string, matches no entry and is
  // refused.
  if (!origin_allowed(origin)) {
    log.log("REJECTED " + peer + " -- origin " +
            common::quoted_capped(origin.empty() ? std::string("<none>") : latin1_to_utf8(origin)) +
            " not allowed. Open Quillmere at " + std::string(common::WEB_APP_URL) +
            " (not a preview/other domain) and test again.");
    stream.write_all(forbidden_response());
    return std::nullopt;
  }

  const std::string key = header(*headers, "sec-websocket-key");
  if (key.empty()) return std::nullopt;
  const auto accept = _accept_key(key);
  if (!accept) {
    // Not the peer going away but a request that cannot be answered: the log says why nothing came back.
    log.log(std::string(CRASH_LINE_START) +
            "encoding error: the Sec-WebSocket-Key holds a character outside ASCII");
    return std::nullopt;
  }

  const std::string response =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      *accept + "\r\n\r\n";
  // A failed write means the peer never got the whole 101, so the connection does not count as
  // upgraded.
  if (!stream.write_all(response)) return std::nullopt;
  return latin1_to_utf8(origin);
}

}  // namespace quillmere::server
