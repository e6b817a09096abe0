// parse_protocol_url of validation.h: quillmere://link/<SYMBOL>?channel=<channel>, read the way a
// standard URL parser splits a URL and a form query.
#include <algorithm>

#include "common/utf8.h"
#include "dispatch/validation.h"

namespace quillmere::dispatch {
namespace {

constexpr std::string_view SCHEME_PREFIX = "quillmere://";
constexpr std::string_view PATH_PREFIX = "link/";

// Returns -1 for a character that is no hex digit, which the decoder tests before it combines two
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" to a blank, %XX to its byte, then the bytes read as UTF-8 with replacement.
std::string decode_form_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal plus; the jump of two keeps the digits from being
      // read again. An incomplete or malformed escape, such as a final "%4", falls to the last
      // branch and stays as written.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Decoding as UTF-8 has to wait for all the bytes, since one character can span several escapes,
  // as in "%C3%A9".
  return common::utf8_with_replacement(bytes);
}

// The value of the first "channel" parameter, or nothing.
std::optional<std::string> channel_parameter(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t equals = piece.find('=');
    // A piece without "=" or with nothing after it is passed over, so "channel=&channel=x" yields
    // "x".
    if (equals == std::string_view::npos || equals + 1 == piece.size()) continue;
    // The name is decoded before the comparison, so "ch%61nnel=x" counts too.
    if (decode_form_text(piece.substr(0, equals)) == "channel") return decode_form_text(piece.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProtocolLink> parse_protocol_url(std::string_view url) {
  // The comparison is exact: a scheme in capitals is refused.
  if (!url.starts_with(SCHEME_PREFIX)) return std::nullopt;
  std::string rest;
  for (const char c : url.substr(SCHEME_PREFIX.size())) {
    // Tabs and line breaks vanish wherever they stand after the scheme, so a symbol broken over
    // two lines is joined again.
    if (c != '\t' && c != '\n' && c != '\r') rest += c;
  }
  // The views from here on point into `rest`, which therefore has to stay unchanged until the
  // symbol is copied out.
  std::string_view remainder = rest;
  // The fragment goes first, so that a "?" behind "#" does not start a query. Without a "#", find
  // gives npos and substr keeps everything.
  remainder = remainder.substr(0, remainder.find('#'));
  const std::size_t question = remainder.find('?');
  std::string_view path = remainder.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : remainder.substr(question + 1);

  // Parameters (";...") are cut from the last path segment only.
  const std::size_t last_slash = path.rfind('/');
  const std::size_t segment_start = last_slash == std::string_view::npos ? 0 : last_slash + 1;
  if (const std::size_t semicolon = path.find(';', segment_start); semicolon != std::string_view::npos) {
    path = path.substr(0, semicolon);
  }

  if (!path.starts_with(PATH_PREFIX)) return std::nullopt;
  std::string_view raw_symbol = path.substr(PATH_PREFIX.size());
  // One closing slash is tolerated: "link/AAPL/" passes, "link/AAPL//" does not.
  if (raw_symbol.ends_with('/')) raw_symbol.remove_suffix(1);
  // normalize_symbol would accept an inner slash, so "link/BRK/B" has to be refused here. The path
  // is not percent-decoded either, and "BRK%2FB" fails later on its "%".
  if (raw_symbol.empty() || raw_symbol.find('/') != std::string_view::npos) return std::nullopt;

  std::optional<std::string> symbol = normalize_symbol(raw_symbol);
  if (!symbol) return std::nullopt;

  ProtocolLink link;
  link.symbol = std::move(*symbol);
  const std::optional<std::string> channel = channel_parameter(query);
  // A missing or unknown channel does not refuse the link; it becomes "default".
  const bool known = channel && std::find(LINK_CHANNELS.begin(), LINK_CHANNELS.end(), *channel) != LINK_CHANNELS.end();
  link.channel = known ? *channel : "default";
  return link;
}

}  // namespace quillmere::dispatch
