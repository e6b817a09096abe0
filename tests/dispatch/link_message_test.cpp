/*
 * Checks how the text of a link message becomes a Dispatch or a refusal with a reason. Most
 * messages are built by closing a shared, unfinished JSON object after adding members to it, so a
 * row states only what is special about it. The required members type, symbol and target cause a
 * refusal when they are wrong, whereas a bad channel, exchange or dryRun quietly falls back to its
 * default. The last tests probe the limits on length and nesting from both sides.
 */
#include <gtest/gtest.h>

#include "dispatch/validation.h"

namespace quillmere::dispatch {
namespace {

// Left without its closing brace so that members can be appended. The symbol is in small letters,
// so a result of AAPL also shows that it was put into capitals.
constexpr std::string_view BASE = R"({"type": "link", "symbol": "aapl", "target": "tradingview")";

// The base message with extra members, e.g. with(R"("channel": "red")").
std::string with(std::string_view members) {
  // With no members the separating comma must be left out, since a comma before the closing brace
  // is not valid JSON. So with("") is the smallest complete message, 59 characters long.
  std::string text(BASE);
  if (!members.empty()) text += std::string(", ") + std::string(members);
  return text + "}";
}

// The values that stand in for optional members: channel "default", no dry run and no exchange.
TEST(LinkMessage, MinimalMessage) {
  const std::optional<Dispatch> parsed = parse_dispatch(with(""));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->symbol, "AAPL");
  EXPECT_EQ(parsed->channel, "default");
  EXPECT_EQ(parsed->target, "tradingview");
  EXPECT_FALSE(parsed->dryRun);
  EXPECT_FALSE(parsed->exchange);
}

// Each rejection, and the reason check_dispatch gives for it (parse_dispatch gives only nothing).
TEST(LinkMessage, Rejections) {
  // The refusals list the targets in this order, so reordering them changes the expected texts.
  const std::string targets = "das, tws, webull, lightspeed, thinkorswim, tradingview, fidelity, generic";
  struct Row {
    const char* name;
    std::string text;
    // Only the beginning of the refusal; the loop ignores what comes after it.
    std::string refusal;
  };
  // The reasons distinguish a missing member, one of the wrong JSON type and one with a wrong
  // value. A long symbol is quoted only up to its first 24 characters, here A to X, followed by
  // dots. The rows with a NUL give a length or a repeat count, because a string built from a plain
  // literal would end at the NUL and the row would test nothing. The too long row pads with
  // blanks, which JSON allows after the object, so length alone can refuse it.
  const Row rows[] = {
      {"target in capitals", R"({"type": "link", "symbol": "aapl", "target": "DAS"})",
       "target 'DAS' is not one of " + targets},
      {"target missing", R"({"type": "link", "symbol": "aapl"})", "no target (one of " + targets + ")"},
      {"target outside the eight", R"({"type": "link", "symbol": "aapl", "target": "etrade"})",
       "target 'etrade' is not one of " + targets},
      {"target not a text", R"({"type": "link", "symbol": "aapl", "target": 1})",
       "target is not a text (one of " + targets + ")"},
      {"type missing", R"({"symbol": "aapl", "target": "das"})", "no type (a link message has type 'link')"},
      {"type Link", R"({"type": "Link", "symbol": "aapl", "target": "das"})", "type 'Link' is not 'link'"},
      {"type not a text", R"({"type": 1, "symbol": "aapl", "target": "das"})",
       "type is not a text (a link message has type 'link')"},
      {"symbol missing", R"({"type": "link", "target": "das"})", "no symbol"},
      {"symbol not a text", R"({"type": "link", "symbol": 7, "target": "das"})", "symbol is not a text"},
      {"symbol fails the rule", R"({"type": "link", "symbol": "AA PL", "target": "das"})",
       "symbol 'AA PL' is not 1 to 12 characters of letters, digits, '.', '-' and '/' that begin with a letter"},
      {"long symbol shown cut short and quoted",
       R"({"type": "link", "symbol": "ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", "target": "das"})",
       "symbol 'ABCDEFGHIJKLMNOPQRSTUVWX'... is not 1 to 12"},
      {"a JSON array", R"([{"type": "link", "symbol": "aapl", "target": "das"}])", "not a JSON object"},
      {"a JSON text", R"("link")", "not a JSON object"},
      {"a JSON number", "1", "not a JSON object"},
      {"an empty text", "", "not JSON"},
      {"not JSON", "{type: link}", "not JSON"},
      {"two values", with("") + " {}", "not JSON"},
      {"unterminated", R"({"type": "link", "symbol": "aapl", "target": "das")", "not JSON"},
      {"NaN is not JSON", with(R"("x": NaN)"), "not JSON"},
      // The JSON reader stops at a NUL: whatever follows one must still count.
      {"NUL and junk after the object", with("") + std::string("\0junk", 5), "not JSON"},
      {"NUL after the object", with("") + std::string(1, '\0'), "not JSON"},
      {"NUL between members", std::string(BASE) + std::string(1, '\0') + "}", "not JSON"},
      {"last of duplicate type counts", with(R"("type": "ping")"), "type 'ping' is not 'link'"},
      {"last of duplicate symbol not a text", with(R"("symbol": null)"), "symbol is not a text"},
      {"target an object", R"({"type": "link", "symbol": "aapl", "target": {"target": "das"}})",
       "target is not a text (one of " + targets + ")"},
      {"target only inside another member",
       R"({"type": "link", "symbol": "aapl", "extra": {"target": "das"}, "list": [{"target": "das"}]})",
       "no target (one of " + targets + ")"},
      {"too long", with("") + std::string(MAX_MESSAGE_BYTES, ' '), "longer than 4096 characters"},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(parse_dispatch(row.text)) << "case: " << row.name;
    // Both entry points read the same text, so a message refused by one and accepted by the other
    // fails the row.
    const DispatchCheck check = check_dispatch(row.text);
    EXPECT_FALSE(check.dispatch) << "case: " << row.name;
    // A refusal shorter than the expected beginning compares unequal, since substr then returns
    // just what there is.
    EXPECT_EQ(check.refusal.substr(0, row.refusal.size()), row.refusal) << "case: " << row.name;
  }
  // The opposite case: an accepted message carries a dispatch and an empty refusal.
  const DispatchCheck accepted = check_dispatch(with(""));
  ASSERT_TRUE(accepted.dispatch);
  EXPECT_EQ(accepted.refusal, "");
}

// All rows here are accepted; what varies is which optional members survive. The channel must
// match a known name exactly, so RED becomes "default", while an exchange in small letters is put
// into capitals.
TEST(LinkMessage, ChannelExchangeAndDryRun) {
  struct Row {
    const char* name;
    std::string members;
    std::string channel;
    std::optional<std::string> exchange;
    bool dry_run;
  };
  // An exchange is one to twelve letters: abcdefghijkl passes and one letter more drops it. In the
  // line feed row the raw string holds a backslash and an n, which the JSON reader turns into a
  // real line feed, so a pattern that tolerates a final line break would fail there. Only a JSON
  // true sets dryRun, and a later duplicate overrides it even with an unusable value.
  const Row rows[] = {
      {"channel red", R"("channel": "red")", "red", std::nullopt, false},
      {"channel white", R"("channel": "white")", "white", std::nullopt, false},
      {"channel RED", R"("channel": "RED")", "default", std::nullopt, false},
      {"channel outside the ten", R"("channel": "magenta")", "default", std::nullopt, false},
      {"channel not a text", R"("channel": 3)", "default", std::nullopt, false},
      {"exchange nasdaq", R"("exchange": "nasdaq")", "default", "NASDAQ", false},
      {"exchange of twelve letters", R"("exchange": "abcdefghijkl")", "default", "ABCDEFGHIJKL", false},
      {"exchange with inner space", R"("exchange": "NYSE ARCA")", "default", std::nullopt, false},
      {"exchange of thirteen letters", R"("exchange": "abcdefghijklm")", "default", std::nullopt, false},
      {"exchange followed by a line feed", R"("exchange": "NASDAQ\n")", "default", std::nullopt, false},
      {"exchange with a digit", R"("exchange": "NAS1")", "default", std::nullopt, false},
      {"exchange empty", R"("exchange": "")", "default", std::nullopt, false},
      {"exchange a number", R"("exchange": 5)", "default", std::nullopt, false},
      {"dryRun true", R"("dryRun": true)", "default", std::nullopt, true},
      {"dryRun false", R"("dryRun": false)", "default", std::nullopt, false},
      {"dryRun the text true", R"("dryRun": "true")", "default", std::nullopt, false},
      {"dryRun the number 1", R"("dryRun": 1)", "default", std::nullopt, false},
      {"dryRun true, then the text true", R"("dryRun": true, "dryRun": "true")", "default", std::nullopt, false},
      {"members of a nested object do not count", R"("extra": {"channel": "red", "dryRun": true})", "default",
       std::nullopt, false},
      {"all together, other members ignored",
       R"("channel": "blue", "exchange": "nyse", "dryRun": true, "extra": [1, {"a": null}])", "blue", "NYSE",
       true},
  };
  for (const Row& row : rows) {
    const std::optional<Dispatch> parsed = parse_dispatch(with(row.members));
    // Ends the test at a refused row, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << "case: " << row.name;
    EXPECT_EQ(parsed->channel, row.channel) << "case: " << row.name;
    EXPECT_EQ(parsed->exchange, row.exchange) << "case: " << row.name;
    EXPECT_EQ(parsed->dryRun, row.dry_run) << "case: " << row.name;
    EXPECT_EQ(parsed->symbol, "AAPL") << "case: " << row.name;
  }
}

// The last duplicate is the one judged, not the last usable one: channel "red" followed by "x"
// gives "default", and a good target followed by "DAS" refuses the message.
TEST(LinkMessage, LastOfDuplicateMembersCounts) {
  const auto parsed = parse_dispatch(
      R"({"type": "link", "symbol": "aapl", "target": "das", "symbol": "msft", "channel": "red", "channel": "x"})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->symbol, "MSFT");
  EXPECT_EQ(parsed->channel, "default");
  EXPECT_FALSE(parse_dispatch(R"({"type": "link", "symbol": "aapl", "target": "das", "target": "DAS"})"));
}

TEST(LinkMessage, LengthLimitCountsCharacters) {
  const std::string message = with("");
  // The minimal message takes 59 characters, so 4037 blanks bring it to exactly 4096.
  const std::string at_limit = message + std::string(MAX_MESSAGE_BYTES - message.size(), ' ');
  EXPECT_TRUE(parse_dispatch(at_limit)) << "exactly 4096 characters";
  EXPECT_FALSE(parse_dispatch(at_limit + " ")) << "4097 characters";

  // Two-byte characters: 4096 characters in more than 4096 bytes still go on.
  const std::string prefix = with(R"("note": ")");
  const std::string suffix = "\"}";
  // The final brace of prefix is dropped because suffix supplies its own. That leaves 69
  // characters in front and 2 behind, so 4025 two-byte characters fit: 4096 characters in 8121
  // bytes.
  const std::size_t room = MAX_MESSAGE_BYTES - (prefix.size() - 1) - suffix.size();  // prefix ends in '}'
  std::string wide = prefix.substr(0, prefix.size() - 1);
  for (std::size_t i = 0; i < room; ++i) wide += "\xC3\xA9";
  wide += suffix;
  // Guards the test itself: if the text were not over the limit in bytes, the next check could not
  // tell counting characters from counting bytes.
  ASSERT_GT(wide.size(), MAX_MESSAGE_BYTES);
  EXPECT_TRUE(parse_dispatch(wide)) << "4096 characters of up to two bytes";
  // Goes inside the quoted note, before its closing quote, so the text remains valid JSON and only
  // its length can be the reason for refusal.
  wide.insert(wide.size() - suffix.size(), "\xC3\xA9");
  EXPECT_FALSE(parse_dispatch(wide)) << "4097 characters";
}

TEST(LinkMessage, NestingDepthIsCapped) {
  // Builds balanced arrays, one within the other, as the value of a member. The message object
  // adds one more level, so a depth of 63 makes 64.
  const auto nested = [](int depth) {
    return with(R"("extra": )" + std::string(static_cast<std::size_t>(depth), '[') +
                std::string(static_cast<std::size_t>(depth), ']'));
  };
  EXPECT_TRUE(parse_dispatch(nested(63))) << "64 levels with the message itself";
  EXPECT_FALSE(parse_dispatch(nested(64))) << "65 levels";
  // Stays below the 4096 character limit, so length is not what refuses it.
  EXPECT_FALSE(parse_dispatch(std::string(4000, '['))) << "deep and unterminated";
  // Brackets inside a text are not nesting.
  EXPECT_TRUE(parse_dispatch(with(R"("note": ")" + std::string(200, '[') + R"(")")));
}

}  // namespace
}  // namespace quillmere::dispatch
