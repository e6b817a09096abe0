/*
 * Turns the text of a link message into a Dispatch or a reason for refusing it. check_dispatch
 * runs from cheap checks on the raw text, through reading the top-level members, to checks of
 * type, symbol and target in that order, and the first failure decides the reason. Channel, dryRun
 * and exchange cannot refuse a message: unusable values give way to defaults. normalize_symbol is
 * shared with the protocol URL parser, so both entrances accept the same symbols.
 */
#include "dispatch/validation.h"

#include <algorithm>

#include "common/joined.h"
#include "common/json_nesting.h"
#include "common/json_text.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "dispatch/link_members.h"

namespace quillmere::dispatch {
namespace {

// Deeper link messages are refused before parsing: a real one is a flat object.
constexpr int MAX_NESTING = 64;

// Plain range comparisons work for any char value, including the negative ones that bytes outside
// ASCII may have and that std::isalpha must not be given.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ^[A-Za-z][A-Za-z0-9.\-/]{0,11}$ against the whole text.
bool matches_symbol_pattern(std::string_view text) {
  // The empty check has to come first: front() and begin() + 1 need at least one character.
  if (text.empty() || text.size() > 12 || !is_ascii_letter(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '-' || c == '/';
  });
}

// ^[A-Za-z]{1,12}$ against the whole text.
bool matches_exchange_pattern(std::string_view text) {
  // The size can be counted in bytes because a text with any byte outside ASCII fails anyway.
  return !text.empty() && text.size() <= 12 && std::all_of(text.begin(), text.end(), is_ascii_letter);
}

// ASCII only: a letter outside ASCII fails the patterns anyway, and mapping it (ß to SS, ﬁ to FI)
// could turn a rejected symbol into an accepted one.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  // next_code_point moves pos; the loop ends because each call advances it.
  for (std::size_t pos = 0; pos < text.size(); ++count) common::next_code_point(text, pos);
  return count;
}

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// A value from the message as a refusal shows it: quoted, and cut short, since the message may be long.
std::string shown(std::string_view text) {
  constexpr std::size_t SHOWN_CODE_POINTS = 24;
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < SHOWN_CODE_POINTS; ++count) {
    common::next_code_point(text, pos);
  }
  // The cut falls between code points, so no character is split. A text of exactly 24 is shown
  // whole, and one of 25 shows 24 and the dots.
  return pos < text.size() ? common::quoted(text.substr(0, pos)) + "..." : common::quoted(text);
}

DispatchCheck refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

}  // namespace

std::optional<std::string> normalize_symbol(std::optional<std::string_view> text) {
  // A missing text is handled as an empty one, which the pattern refuses. Blanks go before
  // matching, so " brk.b " gives "BRK.B".
  const std::string upper = ascii_upper(common::strip_white_space(text.value_or(std::string_view{})));
  if (!matches_symbol_pattern(upper)) return std::nullopt;
  return upper;
}

std::optional<Dispatch> parse_dispatch(std::string_view text) { return check_dispatch(text).dispatch; }

DispatchCheck check_dispatch(std::string_view text) {
  // The limit is in code points. A text never has more of them than bytes, so the count is needed
  // only when the byte size is over the limit.
  if (text.size() > MAX_MESSAGE_BYTES && code_point_count(text) > MAX_MESSAGE_BYTES) {
    return refused("longer than " + std::to_string(MAX_MESSAGE_BYTES) + " characters");
  }
  // These scans must precede the parse, so that a deeply nested text is turned away before the
  // reader sees it.
  if (common::json_nul_at(text) || common::json_nesting_exceeds(text, MAX_NESTING)) return refused("not JSON");
  const std::optional<LinkMembers> members = read_link_members(text);
  if (!members) return refused("not JSON");
  // Valid JSON such as "[]" or "5" gets this far and is refused here.
  if (!members->is_object) return refused("not a JSON object");

  const MemberValue& type = members->type;
  if (type.kind == MemberValue::Kind::absent) return refused("no type (a link message has type 'link')");
  if (type.kind != MemberValue::Kind::text) return refused("type is not a text (a link message has type 'link')");
  if (type.text != "link") return refused("type " + shown(type.text) + " is not 'link'");

  const MemberValue& symbol_member = members->symbol;
  // An absent symbol passes this test; its text is empty, so it ends as "no symbol" below.
  if (symbol_member.kind != MemberValue::Kind::absent && symbol_member.kind != MemberValue::Kind::text) {
    return refused("symbol is not a text");
  }
  // A view into `members`, which outlives it; the original spelling is kept for the refusal text.
  const std::string_view raw_symbol = symbol_member.text;
  std::optional<std::string> symbol = normalize_symbol(raw_symbol);
  if (!symbol) {
    // Only a truly empty text is "no symbol"; one of blanks alone is quoted in the longer message.
    if (raw_symbol.empty()) return refused("no symbol");
    return refused("symbol " + shown(raw_symbol) +
                   " is not 1 to 12 characters of letters, digits, '.', '-' and '/' that begin with a letter");
  }

  const MemberValue& target = members->target;
  if (target.kind == MemberValue::Kind::absent) {
    return refused("no target (one of " + common::joined(BROKER_TARGETS) + ")");
  }
  if (target.kind != MemberValue::Kind::text) {
    return refused("target is not a text (one of " + common::joined(BROKER_TARGETS) + ")");
  }
  // Targets are compared exactly, without trimming or change of case, so "DAS" is refused although
  // "das" is a target.
  if (!is_one_of(BROKER_TARGETS, target.text)) {
    return refused("target " + shown(target.text) + " is not one of " + common::joined(BROKER_TARGETS));
  }

  Dispatch dispatch;
  dispatch.symbol = std::move(*symbol);
  dispatch.target = target.text;
  const MemberValue& channel = members->channel;
  const bool known_channel = channel.kind == MemberValue::Kind::text && is_one_of(LINK_CHANNELS, channel.text);
  dispatch.channel = known_channel ? channel.text : "default";
  // Only the JSON value true switches this on; the text "true" or the number 1 leaves it false.
  dispatch.dryRun = members->dryRun.kind == MemberValue::Kind::boolean && members->dryRun.flag;
  const MemberValue& exchange = members->exchange;
  // An exchange that does not fit is dropped and the message still accepted: "nyse" becomes
  // "NYSE", while " nyse" is ignored, as it is not trimmed.
  if (exchange.kind == MemberValue::Kind::text && matches_exchange_pattern(exchange.text)) {
    dispatch.exchange = ascii_upper(exchange.text);
  }
  return {std::move(dispatch), ""};
}

}  // namespace quillmere::dispatch
