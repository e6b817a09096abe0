#include "dispatch/validation.h"

#include <algorithm>

#include "common/json.h"
#include "common/joined.h"
#include "common/json_nesting.h"
#include "common/json_text.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "common/white_space.h"

namespace quillmere::dispatch {
namespace {

// Deeper link messages are refused before parsing: a real one is a flat object.
constexpr int MAX_NESTING = 64;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ^[A-Za-z][A-Za-z0-9.\-/]{0,11}$ against the whole text.
bool matches_symbol_pattern(std::string_view text) {
  if (text.empty() || text.size() > 12 || !is_ascii_letter(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '-' || c == '/';
  });
}

// ^[A-Za-z]{1,12}$ against the whole text.
bool matches_exchange_pattern(std::string_view text) {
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
  for (std::size_t pos = 0; pos < text.size(); ++count) common::next_code_point(text, pos);
  return count;
}

std::optional<Json> parse_json(std::string_view text) {
  if (common::json_nul_at(text) || common::json_nesting_exceeds(text, MAX_NESTING)) return std::nullopt;
  try {
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

const std::string* string_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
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
  return pos < text.size() ? common::quoted(text.substr(0, pos)) + "..." : common::quoted(text);
}

DispatchCheck refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

}  // namespace

std::optional<std::string> normalize_symbol(std::optional<std::string_view> text) {
  const std::string upper = ascii_upper(common::strip_white_space(text.value_or(std::string_view{})));
  if (!matches_symbol_pattern(upper)) return std::nullopt;
  return upper;
}

std::optional<Dispatch> parse_dispatch(std::string_view text) { return check_dispatch(text).dispatch; }

DispatchCheck check_dispatch(std::string_view text) {
  if (text.size() > MAX_MESSAGE_BYTES && code_point_count(text) > MAX_MESSAGE_BYTES) {
    return refused("longer than " + std::to_string(MAX_MESSAGE_BYTES) + " characters");
  }
  const std::optional<Json> parsed = parse_json(text);
  if (!parsed) return refused("not JSON");
  if (!parsed->is_object()) return refused("not a JSON object");
  const Json& message = *parsed;

  const auto type = message.find("type");
  if (type == message.end()) return refused("no type (a link message has type 'link')");
  if (!type->is_string()) return refused("type is not a text (a link message has type 'link')");
  if (type->get_ref<const std::string&>() != "link") {
    return refused("type " + shown(type->get_ref<const std::string&>()) + " is not 'link'");
  }

  const auto symbol_member = message.find("symbol");
  std::optional<std::string_view> raw_symbol = std::string_view{};
  if (symbol_member != message.end()) {
    if (!symbol_member->is_string()) return refused("symbol is not a text");
    raw_symbol = symbol_member->get_ref<const std::string&>();
  }
  std::optional<std::string> symbol = normalize_symbol(raw_symbol);
  if (!symbol) {
    if (raw_symbol->empty()) return refused("no symbol");
    return refused("symbol " + shown(*raw_symbol) +
                   " is not 1 to 12 characters of letters, digits, '.', '-' and '/' that begin with a letter");
  }

  const auto target = message.find("target");
  if (target == message.end()) return refused("no target (one of " + common::joined(BROKER_TARGETS) + ")");
  if (!target->is_string()) return refused("target is not a text (one of " + common::joined(BROKER_TARGETS) + ")");
  if (!is_one_of(BROKER_TARGETS, target->get_ref<const std::string&>())) {
    return refused("target " + shown(target->get_ref<const std::string&>()) + " is not one of " +
                   common::joined(BROKER_TARGETS));
  }

  Dispatch dispatch;
  dispatch.symbol = std::move(*symbol);
  dispatch.target = target->get<std::string>();
  const std::string* channel = string_member(message, "channel");
  dispatch.channel = channel != nullptr && is_one_of(LINK_CHANNELS, *channel) ? *channel : "default";
  const auto dry_run = message.find("dryRun");
  dispatch.dryRun = dry_run != message.end() && dry_run->is_boolean() && dry_run->get<bool>();
  const std::string* exchange = string_member(message, "exchange");
  if (exchange != nullptr && matches_exchange_pattern(*exchange)) dispatch.exchange = ascii_upper(*exchange);
  return {std::move(dispatch), ""};
}

}  // namespace quillmere::dispatch
