/*
 * Checks how a desktop notice becomes a gdbus command line, with a fake process runner in place of
 * real processes. The message's first line becomes the summary and the rest the body, both quoted
 * as GVariant text, and the call goes to the address that the session bus gives. A body with
 * markup characters takes two calls in a fixed order: the question for the service's capabilities,
 * then the notice. The tests compare the runner's recorded calls and the log, where a failed
 * notice leaves one line.
 */
#include "typing/linux_notice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_process_runner.h"
#include "support/program_parts.h"
#include "support/temp_home.h"

namespace quillmere::typing {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeProcessRunner;
using testing_support::RecordingLog;
using Argv = std::vector<std::string>;

const SessionBus BUS{"unix:path=/run/user/1000/bus", std::nullopt};

// Tests compare whole argument lists, so the order here must match the real command word for word.
// The method comes last, which lets a fake runner recognise a call without arguments by its final
// word. gdbus counts --timeout in seconds.
Argv gdbus_call(const std::string& method) {
  return {"gdbus",         "call",
          "--address",     "unix:path=/run/user/1000/bus",
          "--timeout",     "3",
          "--dest",        "org.freedesktop.Notifications",
          "--object-path", "/org/freedesktop/Notifications",
          "--method",      "org.freedesktop.Notifications." + method};
}

// The caller passes summary and body already quoted as GVariant text. The other arguments carry
// their types because a bare 0 would be read as int32 and an empty array has no type of its own.
// The final -1 leaves the display time to the service.
Argv notify(const std::string& summary, const std::string& body) {
  Argv argv = gdbus_call("Notify");
  for (const std::string& argument : std::vector<std::string>{
           "'Quillmere Connector'", "uint32 0", "''", summary, body, "@as []", "@a{sv} {}", "int32 -1"}) {
    argv.push_back(argument);
  }
  return argv;
}

// The literal with control characters is split in two because \x01b would be read as a single hex
// escape, and its length of 4 counts a, \x01, b and \x7f. A byte that is not UTF-8 becomes U+FFFD,
// the three bytes ef bf bd.
TEST(GVariantString, QuotesAndEscapesWhatTheParserWouldReadOtherwise) {
  struct Case {
    const char* name;
    std::string text;
    std::string literal;
  } cases[] = {
      {"plain", "AAPL -> tradingview", "'AAPL -> tradingview'"},
      {"empty", "", "''"},
      {"quote and backslash", "it's C:\\x", "'it\\'s C:\\\\x'"},
      {"line break and tab", "a\nb\tc", "'a\\nb\\tc'"},
      {"other control characters",
       std::string("a\x01"
                   "b\x7f",
                   4),
       "'a\\u0001b\\u007f'"},
      {"not UTF-8", "a\xff", "'a\xef\xbf\xbd'"},
      {"UTF-8 stays", "\u2014 \u00e9", "'\u2014 \u00e9'"},
  };
  for (const auto& row : cases) EXPECT_EQ(_gvariant_string(row.text), row.literal) << "case: " << row.name;
}

TEST(SessionBusKnown, ByItsAddressOrTheBusSocketInTheRuntimeFolder) {
  const fs::path runtime = testing_support::make_temp_dir("quillmere-runtime");
  EXPECT_EQ(BUS.known_address(), "unix:path=/run/user/1000/bus");
  // An empty address counts as none, and with no runtime folder there is nothing left to try.
  EXPECT_EQ((SessionBus{"", std::nullopt}).known_address(), std::nullopt);
  EXPECT_EQ((SessionBus{std::nullopt, runtime.string()}).known_address(), std::nullopt);
  // A plain file named bus is enough here: the same folder gave no address before it existed and
  // gives one now.
  std::ofstream(runtime / "bus").put('\n');
  EXPECT_EQ((SessionBus{std::nullopt, runtime.string()}).known_address(),
            "unix:path=" + (runtime / "bus").string());
  // The bus file still exists at this point, so this shows that a given address wins over the
  // runtime folder.
  EXPECT_EQ((SessionBus{"unix:path=/elsewhere", runtime.string()}).known_address(), "unix:path=/elsewhere");
  EXPECT_EQ((SessionBus{}).known_address(), std::nullopt);
  fs::remove_all(runtime);
}

// This body has no markup character, so the service is not asked for its capabilities and one call
// is enough. The second line break of the message stays in the body as \n, and the apostrophe gets
// a backslash.
TEST(DesktopNotice, OneBoundedCallWithTheFirstLineAsSummary) {
  FakeProcessRunner runner([](const Argv&) { return FakeProcessRunner::exited(0, "(uint32 7,)\n"); });
  RecordingLog log;
  show_desktop_notice("Quillmere link failed: AAPL\nwindow_not_found \u2014 it's closed\nLog: /h/x.log", BUS,
                      runner, log);

  ASSERT_EQ(runner.calls().size(), 1U);
  EXPECT_EQ(runner.calls()[0].argv, notify("'Quillmere link failed: AAPL'",
                                           "'window_not_found \u2014 it\\'s closed\\nLog: /h/x.log'"));
  EXPECT_EQ(runner.calls()[0].limit, NOTICE_CALL_LIMIT);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});

  FakeProcessRunner headline_only;
  show_desktop_notice("headline only", BUS, headline_only, log);
  // A message of one line still sends a body, as the empty literal '', because Notify takes a
  // fixed number of arguments.
  EXPECT_EQ(headline_only.argvs(), std::vector<Argv>{notify("'headline only'", "''")});
}

TEST(DesktopNotice, WithoutABusNothingIsCalled) {
  FakeProcessRunner runner;
  RecordingLog log;
  show_desktop_notice("failed\nwhy", SessionBus{}, runner, log);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"no desktop notification: no session bus"});
}

TEST(DesktopNotice, ACallThatFailsIsLoggedOnce) {
  struct Case {
    const char* name;
    common::ProcessResult result;
    std::string line;
  } cases[] = {
      {"no gdbus", FakeProcessRunner::not_started("No such file or directory"),
       "no desktop notification: gdbus could not be started (No such file or directory)"},
      {"hung service", FakeProcessRunner::timed_out(),
       "no desktop notification: the notification service did not answer within 3000 ms"},
      {"no service",
       FakeProcessRunner::exited(1, "",
                                 "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
                                 "org.freedesktop.Notifications was not provided by any .service files\n"),
       "no desktop notification: no notification service runs on the session bus"},
      {"no bus",
       FakeProcessRunner::exited(1, "", "Error connecting: Could not connect: No such file\nmore\n"),
       "no desktop notification: gdbus failed (Error connecting: Could not connect: No such file)"},
  };
  // The body "why" holds no markup character, so the single call is the notice itself and its
  // result decides the line. Of the error output only the first line is kept: "more" in the last
  // row is dropped.
  for (const auto& row : cases) {
    FakeProcessRunner runner([&](const Argv&) { return row.result; });
    RecordingLog log;
    show_desktop_notice("failed\nwhy", BUS, runner, log);
    EXPECT_EQ(runner.calls().size(), 1U) << "case: " << row.name;
    EXPECT_EQ(log.lines(), std::vector<std::string>{row.line}) << "case: " << row.name;
  }
}

// The body is markup (a subset of HTML) for a service that offers it: a link with "&" must read as typed.
TEST(DesktopNotice, MarkupCharactersAreEscapedOnlyForAServiceThatReadsMarkup) {
  const std::string message = "Quillmere link not understood\n'quillmere://link/1?a=<b>&c' is not valid";
  struct Case {
    const char* name;
    std::string capabilities;
    std::string body;
  } cases[] = {
      {"markup", "(['actions', 'body', 'body-markup'],)\n",
       "'\\'quillmere://link/1?a=&lt;b&gt;&amp;c\\' is not valid'"},
      {"plain text", "(['actions', 'body'],)\n", "'\\'quillmere://link/1?a=<b>&c\\' is not valid'"},
  };
  for (const auto& row : cases) {
    // GetCapabilities is the last word of its command, while a notice ends in "int32 -1", so the
    // last argument tells the two calls apart.
    FakeProcessRunner runner([&](const Argv& argv) {
      return FakeProcessRunner::exited(
          0, argv.back().ends_with("GetCapabilities") ? row.capabilities : "(uint32 1,)");
    });
    RecordingLog log;
    show_desktop_notice(message, BUS, runner, log);
    // The markup escape comes before the GVariant quoting: < turns into &lt; and the apostrophes
    // still get their backslashes.
    EXPECT_EQ(runner.argvs(), (std::vector<Argv>{gdbus_call("GetCapabilities"),
                                                 notify("'Quillmere link not understood'", row.body)}))
        << "case: " << row.name;
  }
  // A service that does not answer the question is not asked to show anything.
  FakeProcessRunner runner([](const Argv&) { return FakeProcessRunner::timed_out(); });
  RecordingLog log;
  show_desktop_notice(message, BUS, runner, log);
  EXPECT_EQ(runner.calls().size(), 1U);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "no desktop notification: the notification service did not answer within 3000 ms"});
}

}  // namespace
}  // namespace quillmere::typing
