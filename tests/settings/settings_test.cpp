/*
 * Pins down how the settings file is read, merged over the defaults, overridden from the
 * environment and written back. The fixture tests go through load_config and save_config on a
 * temporary home and judge three things: the returned settings or status, the bytes left on disk,
 * and the log. The SettingsMerge and SettingsFileText tests call the pure steps directly, without
 * files. The port override lives in the process environment, so the fixture clears it around each
 * test, and tests that loop over cases on disk reset whatever the next case would otherwise
 * inherit.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/build_info.h"
#include "common/log_safe.h"
#include "support/temp_home.h"

namespace quillmere::settings {
namespace {

using testing_support::TempHome;

// The expected bytes of a freshly written file, spelled out rather than generated from
// DEFAULT_CONFIG(), so that a changed default, member order or indent makes a test fail. The raw
// string closes on a line of its own, which gives the text its final line break.
const char* const kDefaultFile = R"({
  "port": 47339,
  "window_titles": {
    "das": "DAS",
    "tws": "Trader Workstation|IBKR Desktop",
    "webull": "Webull",
    "lightspeed": "Lightspeed",
    "thinkorswim": "thinkorswim",
    "tradingview": "TradingView",
    "fidelity": "Fidelity Trader+|Trader+|Active Trader Pro",
    "generic": ""
  },
  "process_names": {
    "tradingview": "TradingView.exe",
    "thinkorswim": "thinkorswim.exe",
    "fidelity": "Fidelity Trader+.exe|FidelityTraderPlus.exe|ActiveTraderPro.exe"
  },
  "target_options": {
    "webull": {
      "escape_first": true,
      "first_char_delay_ms": 150,
      "enter_delay_ms": 300
    },
    "thinkorswim": {
      "select_all": true,
      "enter_delay_ms": 150
    },
    "tradingview": {
      "select_all": false,
      "enter_delay_ms": 350
    },
    "fidelity": {
      "select_all": true,
      "enter_delay_ms": 150
    }
  },
  "channel_routing": {
    "default": "das",
    "red": "off",
    "blue": "off",
    "green": "off",
    "yellow": "off",
    "orange": "off",
    "purple": "off",
    "pink": "off",
    "cyan": "off",
    "white": "off"
  },
  "enter_after_symbol": true,
  "focus_delay_ms": 120,
  "focus_poll_ms": 5,
  "focus_timeout_ms": 300,
  "return_focus": false,
  "macos_backend": "auto",
  "das_cmd": {
    "enabled": false,
    "host": "127.0.0.1",
    "port": 9910,
    "montage": "Montage1",
    "timeout_ms": 1000
  }
}
)";

// A JSON value of arrays nested `levels` deep.
std::string nested(int levels) {
  // For example, nested(2) gives [[]]. The text is built without recursion, so even 90,000 levels
  // cost this helper no stack.
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// Members are initialised in the order they are declared: paths_ needs home_, and log_ needs
// paths_, so their order must stay.
class SettingsTest : public ::testing::Test {
 protected:
  // Cleared before the test as well as after it, since the variable may already be set in the
  // shell that starts the tests.
  void SetUp() override { ::unsetenv("QUILLMERE_CONNECTOR_PORT"); }
  void TearDown() override { ::unsetenv("QUILLMERE_CONNECTOR_PORT"); }
  TempHome home_;
  Paths paths_ = paths_under(home_.path().string());
  FileLog log_{paths_.LOG_PATH, "\n"};
};

TEST_F(SettingsTest, MissingFileIsCreatedWithExactlyTheDefaultsWithoutTheOverride) {
  ::setenv("QUILLMERE_CONNECTOR_PORT", "50123", 1);
  LoadStatus status{};
  // The override is set to 50123 at this point. It must show in the returned settings but not in
  // the new file, which holds the default port 47339; otherwise a passing environment value would
  // become permanent.
  Json config = load_config(paths_, log_, &status);
  EXPECT_EQ(status, LoadStatus::created);
  EXPECT_EQ(home_.read_config(), kDefaultFile);
  EXPECT_EQ(config["port"], 50123);
  // A leftover temporary file would mean the write was not carried through to its last step.
  EXPECT_FALSE(std::filesystem::exists(home_.config_path().string() + ".tmp"));
}

TEST_F(SettingsTest, UnreadableFilesUseTheDefaultsWithoutOverrideAndStayUntouched) {
  struct Case {
    const char* name;
    // A std::string, because some rows hold NUL bytes and a C string would end at the first. Those
    // rows pass their length explicitly: 14 bytes of JSON, the NUL and the 4 of "junk" make 19.
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"a byte-order mark alone", "\xEF\xBB\xBF"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"port\": 8080}"},
      {"syntax error", "{\"port\": 8080,"},
      {"trailing comma", "{\"port\": 8080,}"},
      // The JSON reader stops at a NUL; the junk behind it must not pass unread.
      {"NUL and junk after the value", std::string("{\"port\": 8080}\0junk", 19)},
      {"NUL after the value", std::string("{\"port\": 8080}\n\0", 16)},
      {"NUL inside the value", std::string("{\"port\": 80\0", 12) + "80}"},
      {"saved as UTF-16 (little-endian, with its mark)", std::string("\xFF\xFE{\0}\0", 6)},
      {"saved as UTF-16 without a mark", std::string("{\0}\0", 4)},
      {"invalid UTF-8", "{\"macos_backend\": \"\xff\"}"},
      {"invalid UTF-8 in a syntax error", "{\"port\": \xff\xfe\n2024-01-01 00:00:00 forged}"},
      // A value nested this deep used to be accepted, then written out recursively on a connection's
      // small stack; 90,000 levels overflowed the main thread's stack already while merging.
      {"montage nested 2000 levels", "{\"das_cmd\": {\"enabled\": true, \"montage\": " + nested(2000) + "}}"},
      {"montage nested 90000 levels", "{\"das_cmd\": {\"montage\": " + nested(90000) + "}}"},
      {"top level nested 90000 levels", nested(90000)},
  };
  ::setenv("QUILLMERE_CONNECTOR_PORT", "50123", 1);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    home_.write_config(row.text);
    // Starts each row with no log, so that the one-line check below sees the output of this load
    // alone.
    std::filesystem::remove(home_.log_path());
    LoadStatus status{};
    Json config = load_config(paths_, log_, &status);
    EXPECT_EQ(status, LoadStatus::unreadable);
    // The port is compared too: with the override set to 50123, equality with the defaults proves
    // that an unreadable file also switches the override off.
    EXPECT_EQ(config, DEFAULT_CONFIG());
    // The user's broken file is kept byte for byte, so it can still be repaired by hand.
    EXPECT_EQ(home_.read_config(), row.text);
    std::string log = home_.read_log();
    EXPECT_NE(log.find(" config unreadable ("), std::string::npos) << log;
    EXPECT_NE(log.find("); using defaults\n"), std::string::npos) << log;
    // The first line break must be the last character. The "forged" row has a line break followed
    // by a made-up timestamp in its text, which would show up here as a second log line if it were
    // copied raw.
    ASSERT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;
    EXPECT_TRUE(common::printable_utf8(log.substr(0, log.size() - 1))) << log;
    // The deepest rows are over 180,000 bytes long, so this bound shows that the message does not
    // carry the whole file along.
    EXPECT_LT(log.size(), 2500u);
  }
}

TEST_F(SettingsTest, AByteOrderMarkIsSkippedAndNothingElseChanges) {
  // Notepad's "UTF-8 with BOM". The file is read as if the mark were not there: same settings, the
  // override applies, no log line, the file untouched.
  ::setenv("QUILLMERE_CONNECTOR_PORT", "50125", 1);
  const std::string body = "{\"focus_delay_ms\": 200, \"window_titles\": {\"das\": \"DAS Trader \u00e9\"}}\r\n";
  home_.write_config("\xEF\xBB\xBF" + body);
  LoadStatus status{};
  const Json with_mark = load_config(paths_, log_, &status);
  EXPECT_EQ(status, LoadStatus::loaded);
  EXPECT_EQ(home_.read_log(), "");
  // Loading does not rewrite the file, so the mark is still there afterwards.
  EXPECT_EQ(home_.read_config(), "\xEF\xBB\xBF" + body);
  EXPECT_EQ(with_mark["port"], 50125);
  EXPECT_EQ(with_mark["window_titles"]["das"], "DAS Trader \u00e9");
  home_.write_config(body);
  // The same body without the mark, loaded under the same override, must give equal settings.
  EXPECT_EQ(load_config(paths_, log_), with_mark);
}

TEST_F(SettingsTest, TheProblemNamesWhatIsWrong) {
  // Calls the parser directly, so the exact wording can be compared without the log's timestamp
  // and framing. The offset counts from the start of the file, mark included: 3 bytes of mark and
  // 14 of JSON put the NUL at 17.
  struct Case {
    const char* name;
    std::string text;
    const char* problem;
  } cases[] = {
      {"NUL after the value", std::string("\xEF\xBB\xBF{\"port\": 8080}\0junk", 22),
       "a NUL byte at offset 17, which JSON text never holds"},
      {"UTF-16", std::string("\xFE\xFF\0{\0}", 6), "saved as UTF-16, not UTF-8"},
      {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "two byte-order marks at the start"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(parse_settings_text(row.text).problem, row.problem) << "case: " << row.name;
  }
}

TEST_F(SettingsTest, NestingBeyondTheLimitIsNamedAsTheProblem) {
  // The top-level object and das_cmd are two levels themselves. With the limit of 64, 62 nested
  // arrays reach it exactly, and the 63 in the second file make 65.
  home_.write_config("{\"das_cmd\": {\"montage\": " + nested(MAX_SETTINGS_NESTING - 2) + "}}");
  LoadStatus status{};
  load_config(paths_, log_, &status);
  EXPECT_EQ(status, LoadStatus::loaded) << "the limit itself is allowed";
  home_.write_config("{\"das_cmd\": {\"montage\": " + nested(MAX_SETTINGS_NESTING - 1) + "}}");
  load_config(paths_, log_, &status);
  EXPECT_EQ(status, LoadStatus::unreadable);
  EXPECT_NE(home_.read_log().find(" config unreadable (nested deeper than 64 levels); using defaults\n"),
            std::string::npos)
      << home_.read_log();
}

// An object of the given number of members named m0, m1, ..., each with the given value text.
std::string object_of(std::size_t members, const std::string& value) {
  // For example, object_of(2, "1") gives {"m0": 1, "m1": 1}; with no members it gives {}.
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) text += (i == 0 ? "\"m" : ", \"m") + std::to_string(i) + "\": " + value;
  return text + "}";
}

TEST_F(SettingsTest, AnObjectOfMoreMembersThanTheLimitIsNamedAsTheProblem) {
  // The limit is 1000 members for one object, not for the file. The split case has 501 in each of
  // two objects, 1002 together, and still loads; one object of 1001 does not.
  const std::size_t limit = MAX_SETTINGS_MEMBERS;
  const struct {
    const char* name;
    std::string text;
    LoadStatus status;
  } cases[] = {
      // Colons inside texts and the members of nested objects belong to no count but their own object's.
      {"the limit, values holding colons", "{\"window_titles\": " + object_of(limit, "\"a:b\\\":c\"") + "}",
       LoadStatus::loaded},
      {"the limit split between two objects",
       "{\"window_titles\": " + object_of(limit / 2 + 1, "1") + ", \"options\": " +
           object_of(limit / 2 + 1, "[{\"x\": 1}]") + "}",
       LoadStatus::loaded},
      {"one more than the limit", "{\"window_titles\": " + object_of(limit + 1, "1") + "}", LoadStatus::unreadable},
  };
  for (const auto& row : cases) {
    home_.write_config(row.text);
    LoadStatus status{};
    load_config(paths_, log_, &status);
    EXPECT_EQ(status, row.status) << row.name;
  }
  // The log is not cleared between rows, so this looks for the message anywhere in it; the last
  // row is the one expected to write it.
  EXPECT_NE(home_.read_log().find(" config unreadable (an object of more than 1000 members); using defaults\n"),
            std::string::npos)
      << home_.read_log();
}

TEST_F(SettingsTest, AFolderAtTheConfigPathIsUnreadable) {
  // Something exists at the path, so the result must be unreadable and not created, and the reason
  // comes from the system's error text.
  std::filesystem::create_directory(home_.config_path());
  LoadStatus status{};
  EXPECT_EQ(load_config(paths_, log_, &status), DEFAULT_CONFIG());
  EXPECT_EQ(status, LoadStatus::unreadable);
  EXPECT_NE(home_.read_log().find("config unreadable (Is a directory); using defaults"), std::string::npos);
}

TEST_F(SettingsTest, NonObjectTopLevelKeepsDefaultsSilentlyButTheOverrideApplies) {
  ::setenv("QUILLMERE_CONNECTOR_PORT", "50124", 1);
  // Valid JSON of the wrong kind differs from a syntax error: it counts as a file without usable
  // members, so there is no log line and the override still applies.
  home_.write_config("[1, 2]");
  // The status argument is optional and left out here.
  Json config = load_config(paths_, log_);
  EXPECT_EQ(config["port"], 50124);
  // Puts the overridden port back to its default, so that one comparison covers all the other
  // members.
  config["port"] = common::DEFAULT_PORT;
  EXPECT_EQ(config, DEFAULT_CONFIG());
  EXPECT_EQ(home_.read_log(), "");
}

// A port is taken only if it is a JSON integer from 1025 to 65535; otherwise the default 47339
// stays. Texts, booleans, null and numbers written as 8080.0 or 1e3 are refused. The 20-digit row
// is the largest unsigned 64-bit value: cut down to 16 bits it would become 65535 and look valid,
// so the range must be checked before any narrowing.
TEST(SettingsMerge, PortRules) {
  struct Case {
    const char* file;
    Json port;
  } cases[] = {
      {R"({"port": 8080})", 8080},        {R"({"port": "8080"})", 47339}, {R"({"port": 8080.0})", 47339},
      {R"({"port": 80})", 47339},         {R"({"port": 70000})", 47339},  {R"({"port": true})", 47339},
      {R"({"port": 1024})", 47339},       {R"({"port": 1025})", 1025},    {R"({"port": 65535})", 65535},
      {R"({"port": 65536})", 47339},      {R"({"port": -8080})", 47339},  {R"({"port": 1e3})", 47339},
      {R"({"port": null})", 47339},       {R"({"Port": 8080})", 47339},
      {R"({"port": 18446744073709551615})", 47339},
  };
  for (const auto& row : cases) {
    Json merged = merge_over_defaults(Json::parse(row.file));
    EXPECT_EQ(merged["port"], row.port) << "case: " << row.file;
    // Names are matched by exact case, and a name the defaults lack is dropped at the top level.
    EXPECT_FALSE(merged.contains("Port")) << "case: " << row.file;
  }
}

// The kind of the default decides what a member accepts, and a refused value leaves the default.
// The rule is not symmetric: true is accepted where a number is expected, but 0 is refused where a
// boolean is. Unlike the port, delays get no range check, so -40 stays.
TEST(SettingsMerge, KindChecksPerMember) {
  struct Case {
    const char* file;
    const char* member;
    Json expected;
  } cases[] = {
      {R"({"focus_delay_ms": true})", "focus_delay_ms", true},
      {R"({"focus_delay_ms": 120.5})", "focus_delay_ms", 120},
      {R"({"focus_delay_ms": -40})", "focus_delay_ms", -40},
      {R"({"focus_timeout_ms": "300"})", "focus_timeout_ms", 300},
      {R"({"enter_after_symbol": false})", "enter_after_symbol", false},
      {R"({"enter_after_symbol": 0})", "enter_after_symbol", true},
      {R"({"return_focus": "true"})", "return_focus", false},
      {R"({"macos_backend": 3})", "macos_backend", "auto"},
      {R"({"macos_backend": "applescript"})", "macos_backend", "applescript"},
      {R"({"das_cmd": null})", "das_cmd", DEFAULT_CONFIG()["das_cmd"]},
      {R"({"window_titles": "DAS"})", "window_titles", DEFAULT_CONFIG()["window_titles"]},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(merge_over_defaults(Json::parse(row.file))[row.member], row.expected) << "case: " << row.file;
  }
}

TEST(SettingsMerge, ObjectMembersMergeOneLevelDeepInDefaultOrderThenFileOrder) {
  // Each file object here disagrees with the defaults in a different way: window_titles mixes
  // known and new names out of order, target_options gives one target only part of its options,
  // and channel_routing changes a single channel.
  Json merged = merge_over_defaults(Json::parse(R"({
    "window_titles": {"zeta": "Z", "das": "DAS Trader Pro", "alpha": "A"},
    "target_options": {"webull": {"enter_delay_ms": 10}},
    "channel_routing": {"red": "tradingview"},
    "unknown": 1
  })"));
  EXPECT_FALSE(merged.contains("unknown"));
  std::string titles;
  // Joins the members in iteration order, because comparing the objects alone would not spell out
  // the order expected. "das" keeps its first place from the defaults although the file names it
  // second; the new "zeta" and "alpha" follow at the end, as the file has them and not sorted.
  for (const auto& [name, value] : merged["window_titles"].items()) titles += name + "=" + value.get<std::string>() + ";";
  EXPECT_EQ(titles,
            "das=DAS Trader Pro;tws=Trader Workstation|IBKR Desktop;webull=Webull;lightspeed=Lightspeed;"
            "thinkorswim=thinkorswim;tradingview=TradingView;fidelity=Fidelity Trader+|Trader+|Active Trader Pro;"
            "generic=;zeta=Z;alpha=A;");
  // A target's options object is replaced whole.
  EXPECT_EQ(merged["target_options"]["webull"], Json::parse(R"({"enter_delay_ms": 10})"));
  // Targets the file does not mention keep all their default options.
  EXPECT_EQ(merged["target_options"]["thinkorswim"], DEFAULT_CONFIG()["target_options"]["thinkorswim"]);
  EXPECT_EQ(merged["channel_routing"]["red"], "tradingview");
  EXPECT_EQ(merged["channel_routing"]["default"], "das");
  EXPECT_EQ(merged["channel_routing"]["blue"], "off");
}

TEST(SettingsMerge, DuplicateMembersKeepTheLastValue) {
  // The value 8080 comes first in the text and is valid by itself, so getting 9090 shows that
  // position decides.
  Json merged = merge_over_defaults(Json::parse(R"({"port": 8080, "port": 9090})"));
  EXPECT_EQ(merged["port"], 9090);
}

// Surrounding spaces and a plus sign are tolerated, and an empty value counts as no override. Bad
// values have two messages: 1024 is a number outside 1025 to 65535, while "abc" and "50000.0" are
// not whole numbers at all. Either way the port from the file, 8080 here, stays.
TEST_F(SettingsTest, EnvironmentOverride) {
  struct Case {
    const char* value;
    int port;
    const char* log;  // the line's message, or "" for none
  } cases[] = {
      {"", 8080, ""},
      {"50000", 50000, ""},
      {" +50001 ", 50001, ""},
      {"65535", 65535, ""},
      {"1025", 1025, ""},
      {"1024", 8080, "ignoring QUILLMERE_CONNECTOR_PORT='1024' (out of range)"},
      {"65536", 8080, "ignoring QUILLMERE_CONNECTOR_PORT='65536' (out of range)"},
      {"abc", 8080, "ignoring bad QUILLMERE_CONNECTOR_PORT='abc'"},
      {"50000.0", 8080, "ignoring bad QUILLMERE_CONNECTOR_PORT='50000.0'"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.value);
    std::filesystem::remove(home_.log_path());
    ::setenv("QUILLMERE_CONNECTOR_PORT", row.value, 1);
    Json config = Json::parse(R"({"port": 8080})");
    // Changes config in place and reports only through the log.
    _apply_env_port(config, log_);
    EXPECT_EQ(config["port"], row.port);
    std::string log = home_.read_log();
    if (*row.log == '\0') {
      EXPECT_EQ(log, "");
    } else {
      // The space in front and the line break behind pin the message to the end of a log line,
      // with nothing added after it.
      EXPECT_NE(log.find(std::string(" ") + row.log + "\n"), std::string::npos) << log;
    }
  }
}

TEST_F(SettingsTest, SavedFileIsTheIndentedFormWithEscapesAndReplacesTheOldOne) {
  home_.write_config("{\"port\": 8080, \"window_titles\": {\"das\": \"D\xC3\xA9S \xF0\x9F\x93\x88\"}}");
  ::chmod(home_.config_path().c_str(), 0600);
  Json config = load_config(paths_, log_);
  save_config(paths_, config, log_);
  std::string text = home_.read_config();
  EXPECT_NE(text.find("\n  \"port\": 8080,\n"), std::string::npos);
  EXPECT_NE(text.find("\"das\": \"D\\u00e9S \\ud83d\\udcc8\""), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  // Reading the escapes back gives the same settings, so the changed spelling loses nothing.
  EXPECT_EQ(Json::parse(text), config);
  struct stat info {};
  ASSERT_EQ(::stat(home_.config_path().c_str(), &info), 0);
  // The mask strips the file type bits from st_mode. A newly created file would get its mode from
  // the process, so 0600 has to be carried over from the old one.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the user's file permissions are kept";
}

TEST_F(SettingsTest, AFailedSaveLogsAndLeavesTheOldFileIntact) {
  home_.write_config("{\"port\": 8080}");
  // A folder where the new file would be written makes the write fail for every user, root included.
  std::filesystem::create_directory(home_.config_path().string() + ".tmp");
  // The failure must not escape as an exception; the log line is where it shows.
  save_config(paths_, DEFAULT_CONFIG(), log_);
  EXPECT_EQ(home_.read_config(), "{\"port\": 8080}");
  EXPECT_NE(home_.read_log().find("could not write config: Is a directory\n"), std::string::npos) << home_.read_log();
}

// Saves the defaults as an ordinary user would: root may write any file, so a test run as root saves
// from a child process that has become the unprivileged user first.
void save_as_ordinary_user(const TempHome& home, const Paths& paths, FileLog& log) {
  if (::geteuid() != 0) {
    save_config(paths, DEFAULT_CONFIG(), log);
    return;
  }
  // A fixed number is enough, because the calls below work on ids and need no matching account.
  constexpr uid_t nobody = 65534;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    // lchown changes a symbolic link itself, not the file it points to.
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
  }
  // The iterator above leaves out the folder it starts from. Without this call the child could not
  // create files in the folder, and the save would fail for that reason instead of the file's own
  // mode.
  ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group. The exit code 3 tells this failure apart from a normal end.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    // The child leaves through _exit below, so it runs no destructors and never returns into the
    // test framework, whose work belongs to the parent.
    save_config(paths, DEFAULT_CONFIG(), log);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checks the exit kind too, since a child killed by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(SettingsTest, AFileItsOwnerMadeReadOnlyIsNotReplaced) {
  home_.write_config("{\"port\": 8080}");
  ::chmod(home_.config_path().c_str(), 0444);
  // Replacing a file by renaming another over it needs write permission on the folder only, so
  // mode 0444 would not stop a save by itself. The test demands that the mode is respected all the
  // same.
  save_as_ordinary_user(home_, paths_, log_);
  EXPECT_EQ(home_.read_config(), "{\"port\": 8080}");
  EXPECT_FALSE(std::filesystem::exists(home_.config_path().string() + ".tmp"));
  EXPECT_NE(home_.read_log().find(" could not write config: Permission denied\n"), std::string::npos)
      << home_.read_log();
}

// Each row arranges something at the settings path or the temporary path, saves the defaults, then
// checks the log and what is left on disk. A link is followed only when it leads to a regular
// file, and the link itself stays a link.
TEST_F(SettingsTest, SavingReplacesOnlyARegularFileOrCreatesAMissingOne) {
  namespace fs = std::filesystem;
  const fs::path config = home_.config_path();
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // A FIFO stands in for a device node such as /dev/null: what a link there points to must survive.
  const fs::path fifo = elsewhere / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path dotfile = elsewhere / "dotfile.json";
  const fs::path victim = elsewhere / "victim";

  struct Case {
    const char* name;
    // These functions capture the paths above by reference and run in the loop below, while those
    // are still in scope.
    std::function<void()> arrange;
    const char* log;  // the line's message, or "" for none
    std::function<void()> check;
  } cases[] = {
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, config); },
       "could not write config: not a regular file",
       [&] {
         // Looks at the FIFO's own path: a save that replaced the target would have left a regular
         // file there.
         EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
         EXPECT_TRUE(fs::is_symlink(config));
       }},
      {"a link to a folder", [&] { fs::create_symlink(elsewhere, config); },
       "could not write config: not a regular file", [&] { EXPECT_TRUE(fs::is_directory(elsewhere)); }},
      {"a link to nothing", [&] { fs::create_symlink(elsewhere / "missing.json", config); },
       "could not write config: the settings path is a link to nothing",
       [&] { EXPECT_FALSE(fs::exists(elsewhere / "missing.json")); }},
      {"a link to a regular file is written through", [&] {
         testing_support::write_file(dotfile, "{}");
         fs::create_symlink(dotfile, config);
       },
       "",
       [&] {
         EXPECT_TRUE(fs::is_symlink(config));
         // The new text must land in the file behind the link, in place of the "{}" written
         // before.
         EXPECT_EQ(testing_support::read_file(dotfile), kDefaultFile);
       }},
      {"a link planted at the temporary name is not written through", [&] {
         testing_support::write_file(victim, "precious");
         fs::create_symlink(victim, config.string() + ".tmp");
       },
       "",
       [&] {
         // Opening the temporary name plainly would follow the link and overwrite this file, so
         // the text must be unchanged even though the save succeeds.
         EXPECT_EQ(testing_support::read_file(victim), "precious");
         EXPECT_EQ(home_.read_config(), kDefaultFile);
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // remove deletes a link and not its target, so the files in elsewhere last for all rows. A
    // missing path is no error, which the first row relies on.
    fs::remove(config);
    fs::remove(config.string() + ".tmp");
    fs::remove(home_.log_path());
    row.arrange();
    save_config(paths_, DEFAULT_CONFIG(), log_);
    const std::string log = home_.read_log();
    if (*row.log == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(std::string(" ") + row.log + "\n"), std::string::npos) << log;
    }
    row.check();
    EXPECT_FALSE(fs::exists(config.string() + ".tmp"));
  }
}

TEST(SettingsFileText, WindowsLineEndsAreWrittenByteForByte) {
  // In the raw string \n is a JSON escape, so the parsed value holds a real line break. Only the
  // breaks between members follow the requested line end; this one is written as an escape in both
  // forms.
  const Json settings = Json::parse(R"({"port": 8080, "window_titles": {"das": "a\nb"}})");
  EXPECT_EQ(settings_file_text(settings, "\r\n"),
            "{\r\n  \"port\": 8080,\r\n  \"window_titles\": {\r\n    \"das\": \"a\\nb\"\r\n  }\r\n}\r\n")
      << "a line break inside a value stays an escape";
  EXPECT_EQ(settings_file_text(settings, "\n"),
            "{\n  \"port\": 8080,\n  \"window_titles\": {\n    \"das\": \"a\\nb\"\n  }\n}\n");
}

}  // namespace
}  // namespace quillmere::settings
