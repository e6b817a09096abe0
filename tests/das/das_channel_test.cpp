// The pure parts of the DAS command channel: the enabled test, the command line and the settings reading.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "das/das_channel.h"
#include "das/das_channel_internal.h"

namespace quillmere::das {
namespace {

// Takes any kind of JSON value, so that rows can also pass a text where an object belongs.
Json with_das_cmd(const Json& das_cmd) { return Json{{"das_cmd", das_cmd}}; }

TEST(DasCmdEnabled, FollowsEnabledFlagAndMontageRule) {
  struct Row {
    const char* name;
    Json settings;
    bool expected;
  };
  const Json default_das_cmd = {
      {"enabled", false}, {"host", "127.0.0.1"}, {"port", 9910}, {"montage", "Montage1"}, {"timeout_ms", 1000}};
  // The flag counts only as the JSON value true; the text "true" and the number 1 leave the
  // channel off. The montage is looser: the number 2 passes here, while 0, false, null and the
  // empty text count as not set. das_cmd_line is stricter and refuses the number 2, so an enabled
  // channel can still refuse to build its line.
  const Row rows[] = {
      {"default settings", with_das_cmd(default_das_cmd), false},
      {"enabled, default montage", with_das_cmd({{"enabled", true}, {"montage", "Montage1"}}), true},
      {"enabled as text true", with_das_cmd({{"enabled", "true"}, {"montage", "Montage1"}}), false},
      {"enabled as number 1", with_das_cmd({{"enabled", 1}, {"montage", "Montage1"}}), false},
      {"montage of 32 characters", with_das_cmd({{"enabled", true}, {"montage", std::string(32, 'M')}}), true},
      {"montage of 33 characters", with_das_cmd({{"enabled", true}, {"montage", std::string(33, 'M')}}), false},
      {"montage with !", with_das_cmd({{"enabled", true}, {"montage", "Montage!"}}), false},
      {"montage ending in a line feed", with_das_cmd({{"enabled", true}, {"montage", "Montage1\n"}}), false},
      {"montage Main Montage-2_b", with_das_cmd({{"enabled", true}, {"montage", "Main Montage-2_b"}}), true},
      {"montage as the number 2", with_das_cmd({{"enabled", true}, {"montage", 2}}), true},
      {"montage as the number 0", with_das_cmd({{"enabled", true}, {"montage", 0}}), false},
      {"montage false", with_das_cmd({{"enabled", true}, {"montage", false}}), false},
      {"montage null", with_das_cmd({{"enabled", true}, {"montage", nullptr}}), false},
      {"montage empty", with_das_cmd({{"enabled", true}, {"montage", ""}}), false},
      {"montage missing", with_das_cmd({{"enabled", true}}), false},
      {"montage as a list", with_das_cmd({{"enabled", true}, {"montage", Json::array({"M"})}}), false},
      {"das_cmd empty", with_das_cmd(Json::object()), false},
      {"das_cmd not an object", with_das_cmd("enabled"), false},
      {"no das_cmd", Json::object(), false},
      {"settings not an object", Json::array(), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(das_cmd_enabled(row.settings), row.expected) << "case: " << row.name;
  }
}

TEST(DasCmdEnabled, AMontageOfAnyDepthIsRefusedWithoutWalkingIt) {
  // Deeper than any stack can recurse: the test runs on the connection threads' side of the program,
  // where the montage is read on every das dispatch.
  Json montage = Json::array();
  // Each round moves the array built so far into a new outer one, so no level is copied and the
  // nesting grows without recursion in the test itself.
  for (int level = 0; level < 300000; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(montage));
    montage = std::move(outer);
  }
  // Moved into place: a copy would recurse as well.
  Json settings = Json::object();
  // The object is filled by assignment because with_das_cmd takes its argument by const reference
  // and would have to copy the nested montage.
  settings["das_cmd"] = Json::object();
  // The flag has to be true here: with it off the answer would be false whatever the montage is,
  // and the test would show nothing.
  settings["das_cmd"]["enabled"] = true;
  settings["das_cmd"]["montage"] = std::move(montage);
  EXPECT_FALSE(das_cmd_enabled(settings));
}

TEST(DasCmdLine, BuildsTheOneLine) {
  // The symbol is trimmed and put in upper case, while the montage goes into the line as it is
  // given.
  EXPECT_EQ(das_cmd_line(Json("Montage1"), "aapl"), "SCRIPT Montage1 SYMBOL AAPL");
  EXPECT_EQ(das_cmd_line(Json("Main Montage-2_b"), " brk.b "), "SCRIPT Main Montage-2_b SYMBOL BRK.B");
  // Both parts are at their limit, 32 and 12 characters. With "SCRIPT " (7) and " SYMBOL " (8) the
  // line has 59 characters, and the line end brings it to 61.
  const std::string longest = das_cmd_line(Json(std::string(32, 'm')), "ABCDEFGHIJKL");
  EXPECT_EQ(longest.size() + 2, 61u);  // with CR LF: the longest line there is
}

TEST(DasCmdLine, RefusesWithItsMessages) {
  struct Row {
    const char* name;
    Json montage;
    std::string symbol;
    std::string message;
  };
  // One message serves each montage fault, whether it is the type, the length or a character, so
  // the rows below differ in their input alone.
  const std::string bad_montage = "montage must be 1-32 chars of letters/digits/space/_/-";
  // The row with both a bad montage and a bad symbol fixes the order of the checks: the montage
  // message wins. The line breaks inside values matter because the line end is what separates
  // commands on the connection; "AA\r\nPL" let through would end the command early and start a
  // second one.
  const Row rows[] = {
      {"montage a number", Json(2), "AAPL", bad_montage},
      {"montage null", Json(nullptr), "AAPL", bad_montage},
      {"montage empty", Json(""), "AAPL", bad_montage},
      {"montage 33 characters", Json(std::string(33, 'M')), "AAPL", bad_montage},
      // The pattern already excludes line breaks and NUL, and it is tested first.
      {"montage ending in LF", Json("Montage1\n"), "AAPL", bad_montage},
      {"montage holding CR", Json("Mont\rage"), "AAPL", bad_montage},
      {"montage holding NUL", Json(std::string("Mon\0tage", 8)), "AAPL", bad_montage},
      {"montage checked before symbol", Json("Bad!"), "1ABC", bad_montage},
      {"symbol starting with a digit", Json("Montage1"), "1ABC", "bad symbol"},
      {"symbol of 13 characters", Json("Montage1"), "ABCDEFGHIJKLM", "bad symbol"},
      {"symbol with CR LF inside", Json("Montage1"), "AA\r\nPL", "bad symbol"},
      {"empty symbol", Json("Montage1"), "", "bad symbol"},
  };
  for (const Row& row : rows) {
    try {
      std::string line = das_cmd_line(row.montage, row.symbol);
      // Reaching this point means that no exception came. The failure is recorded with the line
      // that was built, and the remaining rows still run.
      ADD_FAILURE() << "case: " << row.name << " gave " << line;
    } catch (const DasCommandRefused& refused) {
      EXPECT_EQ(std::string(refused.what()), row.message) << "case: " << row.name;
    }
  }
}

TEST(DasSettings, ReadsHostPortAndTimeLimit) {
  struct Row {
    const char* name;
    Json das_cmd;
    std::string host;
    // Wide enough to hold 70000 and -5, which the settings reading hands on unchanged.
    long long port;
    // In seconds, although the setting is in milliseconds: 2500 becomes 2.5.
    double timeout_s;
  };
  // Zero, false, null and empty text count as not set and give the defaults, port 9910 and one
  // second. The text "0" is not empty, so it is read as a number: the port becomes 0, and the
  // timeout becomes 0 ms and is then raised to the lower bound of 0.05 s. At the other end 60000
  // ms is cut to 5 s. Ports have no such bounds here; a send is what turns away 70000 or -1.
  const Row rows[] = {
      {"nothing set", Json::object(), "127.0.0.1", 9910, 1.0},
      {"das_cmd not an object", Json("x"), "127.0.0.1", 9910, 1.0},
      {"host empty", {{"host", ""}}, "127.0.0.1", 9910, 1.0},
      {"host null", {{"host", nullptr}}, "127.0.0.1", 9910, 1.0},
      {"host false", {{"host", false}}, "127.0.0.1", 9910, 1.0},
      {"host not a text", {{"host", 5}}, "127.0.0.1", 9910, 1.0},
      {"host name unchanged", {{"host", "Trading-PC.local"}}, "Trading-PC.local", 9910, 1.0},
      {"host with blanks unchanged", {{"host", " ::1 "}}, " ::1 ", 9910, 1.0},
      {"port as text 9911", {{"port", "9911"}}, "127.0.0.1", 9911, 1.0},
      {"port as text abc", {{"port", "abc"}}, "127.0.0.1", 9910, 1.0},
      {"port 0", {{"port", 0}}, "127.0.0.1", 9910, 1.0},
      {"port 0.0", {{"port", 0.0}}, "127.0.0.1", 9910, 1.0},
      {"port empty text", {{"port", ""}}, "127.0.0.1", 9910, 1.0},
      {"port null", {{"port", nullptr}}, "127.0.0.1", 9910, 1.0},
      {"port false", {{"port", false}}, "127.0.0.1", 9910, 1.0},
      {"port a list", {{"port", Json::array({1})}}, "127.0.0.1", 9910, 1.0},
      {"port fraction truncated", {{"port", 9911.9}}, "127.0.0.1", 9911, 1.0},
      {"port true", {{"port", true}}, "127.0.0.1", 1, 1.0},
      {"port as text 0", {{"port", "0"}}, "127.0.0.1", 0, 1.0},
      {"port negative", {{"port", -5}}, "127.0.0.1", -5, 1.0},
      {"port above range", {{"port", 70000}}, "127.0.0.1", 70000, 1.0},
      {"timeout 10", {{"timeout_ms", 10}}, "127.0.0.1", 9910, 0.05},
      {"timeout 60000", {{"timeout_ms", 60000}}, "127.0.0.1", 9910, 5.0},
      {"timeout 2500", {{"timeout_ms", 2500}}, "127.0.0.1", 9910, 2.5},
      {"timeout 0", {{"timeout_ms", 0}}, "127.0.0.1", 9910, 1.0},
      {"timeout text abc", {{"timeout_ms", "abc"}}, "127.0.0.1", 9910, 1.0},
      {"timeout text 250", {{"timeout_ms", " 250 "}}, "127.0.0.1", 9910, 0.25},
      {"timeout text 0", {{"timeout_ms", "0"}}, "127.0.0.1", 9910, 0.05},
      {"timeout negative", {{"timeout_ms", -300}}, "127.0.0.1", 9910, 0.05},
      {"timeout false", {{"timeout_ms", false}}, "127.0.0.1", 9910, 1.0},
      {"timeout huge", {{"timeout_ms", 1e30}}, "127.0.0.1", 9910, 5.0},
  };
  for (const Row& row : rows) {
    DasSettings read = _das_settings(with_das_cmd(row.das_cmd));
    EXPECT_EQ(read.host, row.host) << "case: " << row.name;
    EXPECT_EQ(read.port, row.port) << "case: " << row.name;
    // Compared with a tolerance of a few last digits, since values such as 0.05 have no exact
    // binary form.
    EXPECT_DOUBLE_EQ(read.timeout_s, row.timeout_s) << "case: " << row.name;
  }
  // The rows above wrap their value in das_cmd, so the case without that key needs a check of its
  // own.
  EXPECT_EQ(_das_settings(Json::object()).port, 9910) << "case: no das_cmd at all";
}

}  // namespace
}  // namespace quillmere::das
