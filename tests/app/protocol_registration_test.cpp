#include "app/protocol_registration.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/tool_output.h"
#include "support/fake_process_runner.h"
#include "support/program_parts.h"

namespace quillmere::app {
namespace {

using testing_support::FakeProcessRunner;
using testing_support::RecordingLog;
using Argv = std::vector<std::string>;

// The path holds a blank, so a command without quotes round the executable would differ from
// COMMAND and fail the comparisons below.
const std::string EXE = "C:\\Program Files\\Quillmere\\quillmere-connector.exe";
const std::string COMMAND = "\"C:\\Program Files\\Quillmere\\quillmere-connector.exe\" \"%1\"";
const std::string CLASSES = "HKCU\\Software\\Classes\\quillmere";
// This key lies below CLASSES, so deleting CLASSES has to take it along.
const std::string OPEN_COMMAND = "HKCU\\Software\\Classes\\quillmere\\shell\\open\\command";

// The current user's registry as `reg add` and `reg delete` change it and the registry calls read it:
// key -> value name ("" for the default value) -> data.
struct FakeRegistry {
  std::map<std::string, std::map<std::string, std::string>> keys;
  std::vector<std::string> reads;  // the keys read, in order

  // Every read is recorded, even of a key that is not there, so tests can check both which keys
  // were looked at and how often.
  RegistryValue read(const std::string& key) {
    reads.push_back(key);
    auto found = keys.find(key);
    // A key that has only named values counts as missing too, since the default value is what is
    // asked for. The count check also keeps the operator[] below from inserting an empty default
    // value.
    if (found == keys.end() || found->second.count("") == 0) return {RegistryValue::Kind::missing, "", ""};
    return {RegistryValue::Kind::text, found->second[""], ""};
  }

  // Expects the tool in argv[0], the verb in argv[1] and the key in argv[2]. Any other shape or
  // verb gets exit status 1, so a wrongly built command shows up as a failed step.
  common::ProcessResult run(const Argv& argv) {
    if (argv.size() < 3 || argv[0] != "reg") return FakeProcessRunner::exited(1, "", "ERROR: Invalid syntax.\r\n");
    const std::string& key = argv[2];
    if (argv[1] == "add") {
      std::string name;
      std::string data;
      // `/v` and `/d` take the next argument with them through ++i, so a value that looks like a
      // switch is not read as one. For `/v`, `URL Protocol`, `/d`, ``, `/f` this gives the name
      // "URL Protocol" and empty data. `/f` needs no handling because the assignment below
      // overwrites anyway.
      for (std::size_t i = 3; i < argv.size(); ++i) {
        if (argv[i] == "/ve") name = "";
        if (argv[i] == "/v") name = argv.at(++i);
        if (argv[i] == "/d") data = argv.at(++i);
      }
      // Creates the key if it is new. Keys above it are not created, unlike in the real registry,
      // so the map holds only keys that were named in an add.
      keys[key][name] = data;
      return FakeProcessRunner::exited(0, "The operation completed successfully.\r\n");
    }
    if (argv[1] == "delete") {
      std::size_t removed = 0;
      for (auto it = keys.begin(); it != keys.end();) {
        // Matches the key itself and whatever starts with the key plus a backslash. Without that
        // backslash a neighbour such as `...\quillmere2` would be deleted as well.
        if (it->first == key || it->first.rfind(key + "\\", 0) == 0) {
          // erase gives back the next entry, so the iterator moves on by itself here and is
          // advanced only in the other branch.
          it = keys.erase(it);
          ++removed;
        } else {
          ++it;
        }
      }
      // Deleting a key that is not there fails with status 1; the second removal in the unregister
      // test depends on this.
      if (removed == 0) {
        return FakeProcessRunner::exited(
            1, "", "ERROR: The system was unable to find the specified registry key or value.\r\n");
      }
      return FakeProcessRunner::exited(0, "The operation completed successfully.\r\n");
    }
    return FakeProcessRunner::exited(1, "", "ERROR: Invalid syntax.\r\n");
  }
};

class ProtocolRegistration : public ::testing::Test {
 protected:
  // The context works on the fixture's own runner, log and stream, which is how tests see the
  // effects afterwards. The system's name is passed in as text, so the Windows behaviour can be
  // tested on other hosts.
  RegistrationContext context(const std::string& os = "Windows", const std::string& exe = EXE) {
    return {runner, log, out, os, exe, true, [this](const std::string& key) { return registry.read(key); }};
  }
  // Returns the text printed so far and empties the stream. Call it after a preparing step too, or
  // that step's text ends up in the next comparison.
  std::string printed() {
    std::string text = out.str();
    out.str("");
    return text;
  }

  FakeRegistry registry;
  // The script captures `this` and looks up the registry when it is called, so each command
  // changes the registry of the test that is running. GoogleTest builds a new fixture for every
  // test, so no keys carry over.
  FakeProcessRunner runner{[this](const Argv& argv) { return registry.run(argv); }};
  RecordingLog log;
  std::ostringstream out;
};

TEST_F(ProtocolRegistration, CommandQuotesTheExecutableAndTheUrlPlaceholder) {
  EXPECT_EQ(_protocol_command(EXE, true), COMMAND);
  // A development build is started by its executable too.
  EXPECT_EQ(_protocol_command("C:\\src\\build-windows\\quillmere-connector.exe", false),
            "\"C:\\src\\build-windows\\quillmere-connector.exe\" \"%1\"");
}

TEST_F(ProtocolRegistration, OtherSystemsOfferNoRegistrationAndRunNothing) {
  EXPECT_EQ(register_protocol(context("Linux")), 1);
  EXPECT_EQ(printed(),
            "Protocol self-registration is Windows-only.\n"
            "macOS/Linux: the websocket path is primary; keep the connector running\n"
            "and quillmere:// wake-up is unnecessary.\n");
  // Removing on another system also gives 1 but prints nothing, whereas registering explains why
  // it is not offered.
  EXPECT_EQ(unregister_protocol(context("Darwin")), 1);
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(runner.calls().empty());
}

TEST_F(ProtocolRegistration, RegisterWritesTheThreeEntriesInOrder) {
  EXPECT_EQ(register_protocol(context()), 0);
  EXPECT_EQ(printed(), "Registered quillmere:// -> " + COMMAND + "\n");
  // Whole argument lists are compared, so the order counts, and so does each argument being an
  // element of its own: "URL:Quillmere Protocol" stays in one piece, and the empty data after `/d`
  // must not be dropped.
  EXPECT_EQ(runner.argvs(), (std::vector<Argv>{
                                {"reg", "add", CLASSES, "/ve", "/d", "URL:Quillmere Protocol", "/f"},
                                {"reg", "add", CLASSES, "/v", "URL Protocol", "/d", "", "/f"},
                                {"reg", "add", OPEN_COMMAND, "/ve", "/d", COMMAND, "/f"},
                            }));
  // Bounded, so that a stalled registry tool cannot keep the program from going on.
  for (const auto& call : runner.calls()) EXPECT_EQ(call.limit, std::optional<std::chrono::milliseconds>(10000));
  EXPECT_EQ(registry.keys[CLASSES][""], "URL:Quillmere Protocol");
  EXPECT_EQ(registry.keys[CLASSES]["URL Protocol"], "");
  EXPECT_EQ(registry.keys[OPEN_COMMAND][""], COMMAND);

  // Again: every add overwrites (/f), and it succeeds the same way.
  EXPECT_EQ(register_protocol(context()), 0);
  EXPECT_EQ(printed(), "Registered quillmere:// -> " + COMMAND + "\n");
  // Three adds make two keys, because the first two write to CLASSES, and repeating them adds
  // none.
  EXPECT_EQ(registry.keys.size(), 2U);
}

TEST_F(ProtocolRegistration, FailedStepStopsRegistrationAndShowsTheCommandAndTheToolsErrors) {
  struct Case {
    const char* name;
    common::ProcessResult answer;  // what the second `reg add` gives
    std::string printed;
  };
  const std::string second = "reg add " + CLASSES + " /v URL Protocol /d  /f";  // the empty argument: two blanks
  // Each expected text is "FAILED: ", the command joined by blanks, a newline, the reason and
  // another newline. The tool's own line end is kept, which is why the first row ends in "\r\n\n".
  const Case cases[] = {
      {"exit status 1", FakeProcessRunner::exited(1, "", "ERROR: Access is denied.\r\n"),
       "FAILED: " + second + "\nERROR: Access is denied.\r\n\n"},
      // Read as this system reads a tool's output: on Windows in the console's code page, elsewhere with
      // U+FFFD for the byte.
      {"error output that is not UTF-8", FakeProcessRunner::exited(5, "", "bad \xff byte"),
       "FAILED: " + second + "\n" + common::tool_output_readings("bad \xff byte").front() + "\n"},
      {"tool cannot be started", FakeProcessRunner::not_started("The system cannot find the file specified."),
       "FAILED: " + second + "\nThe system cannot find the file specified.\n"},
      {"tool stalls and is ended", FakeProcessRunner::timed_out(),
       "FAILED: " + second + "\nreg did not answer within 10 s\n"},
  };
  for (const Case& row : cases) {
    // Counted afresh for each row. The first add succeeds, the second gets the row's answer, and a
    // third would succeed again, so only the check for exactly two calls shows that registration
    // stopped.
    int count = 0;
    FakeProcessRunner failing([&](const Argv&) {
      return ++count == 2 ? row.answer : FakeProcessRunner::exited(0);
    });
    std::ostringstream shown_text;
    EXPECT_EQ(register_protocol({failing, log, shown_text, "Windows", EXE, true}), 1) << "case: " << row.name;
    EXPECT_EQ(shown_text.str(), row.printed) << "case: " << row.name;
    EXPECT_EQ(failing.calls().size(), 2U) << "case: " << row.name;
  }
}

TEST_F(ProtocolRegistration, UnregisterTwiceRemovesThenHasNothingToRemove) {
  ASSERT_EQ(register_protocol(context()), 0);
  // Drops the text of the registration, so that the next comparison sees only what the removal
  // prints.
  printed();
  EXPECT_EQ(unregister_protocol(context()), 0);
  EXPECT_EQ(printed(), "Unregistered quillmere://\n");
  EXPECT_TRUE(registry.keys.empty());  // the key and everything below it
  // The tool runs again and exits with 1 because the key is gone. That is told as nothing to
  // remove, though the status returned is still 1.
  EXPECT_EQ(unregister_protocol(context()), 1);
  EXPECT_EQ(printed(), "Nothing to remove.\n");
  EXPECT_EQ(runner.argvs().back(), (Argv{"reg", "delete", CLASSES, "/f"}));
}

TEST_F(ProtocolRegistration, UnregisterWhoseToolFailsSaysWhyRatherThanNothingToRemove) {
  // A tool that did not start or did not finish says nothing about whether the key exists, so the
  // answer must be the failure with its reason.
  FakeProcessRunner missing([](const Argv&) { return FakeProcessRunner::not_started("not found"); });
  EXPECT_EQ(unregister_protocol({missing, log, out, "Windows", EXE, true}), 1);
  EXPECT_EQ(printed(), "FAILED: reg delete " + CLASSES + " /f\nnot found\n");

  FakeProcessRunner stuck([](const Argv&) { return FakeProcessRunner::timed_out(); });
  EXPECT_EQ(unregister_protocol({stuck, log, out, "Windows", EXE, true}), 1);
  EXPECT_EQ(printed(), "FAILED: reg delete " + CLASSES + " /f\nreg did not answer within 10 s\n");
}

TEST_F(ProtocolRegistration, StartUpCheckLeavesACurrentRegistrationAlone) {
  ASSERT_EQ(register_protocol(context()), 0);
  printed();
  // Taken after registering, so the three adds are already in it and any further command would
  // raise the count.
  const std::size_t before = runner.calls().size();
  _ensure_protocol_registered(context());
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(runner.calls().size(), before);  // read through the registry calls, not the tool
  EXPECT_EQ(registry.reads, std::vector<std::string>{OPEN_COMMAND});
}

TEST_F(ProtocolRegistration, StartUpCheckRepairsAMissingMovedOrDifferentlyCasedRegistration) {
  struct Case {
    const char* name;
    std::string registered;  // the open command's data before the start; empty: nothing registered
  };
  const Case cases[] = {
      {"nothing registered", ""},
      {"another copy in another folder", "\"D:\\old place\\quillmere-connector.exe\" \"%1\""},
      {"the same path in other letter case", "\"c:\\program files\\quillmere\\quillmere-connector.exe\" \"%1\""},
  };
  // The rows share the fixture, so the keys and the log are cleared each time. The runner's calls
  // are left to pile up, which lets the loop at the end check the time limit for all three rows.
  // The letter case row shows that the comparison is by exact text: the same path in lower case is
  // written anew.
  for (const Case& row : cases) {
    registry.keys.clear();
    if (!row.registered.empty()) registry.keys[OPEN_COMMAND][""] = row.registered;
    log.clear();
    _ensure_protocol_registered(context());
    EXPECT_EQ(printed(), "Registered quillmere:// -> " + COMMAND + "\n") << "case: " << row.name;
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"registered quillmere:// for this app (browser can wake it when closed)"})
        << "case: " << row.name;
    EXPECT_EQ(registry.keys[OPEN_COMMAND][""], COMMAND) << "case: " << row.name;
  }
  for (const auto& call : runner.calls()) EXPECT_EQ(call.limit, std::optional<std::chrono::milliseconds>(10000));
}

TEST_F(ProtocolRegistration, StartUpCheckThatCannotRegisterLogsAndCarriesOn) {
  const RegistryValue missing{RegistryValue::Kind::missing, "", ""};
  const RegistryValue unreadable{RegistryValue::Kind::unreadable, "", "Access is denied"};
  struct Case {
    const char* name;
    RegistryValue read;  // what reading the registration gives
    FakeProcessRunner::Script script;
  };
  const Case cases[] = {
      {"the tool cannot be started", missing, [](const Argv&) { return FakeProcessRunner::not_started("no reg"); }},
      // Unreadable goes on as missing: registering is the way to find out.
      {"reading and writing are refused", unreadable,
       [](const Argv&) { return FakeProcessRunner::exited(1, "", "denied"); }},
      {"the tool stalls and is ended", missing, [](const Argv&) { return FakeProcessRunner::timed_out(); }},
  };
  // Each row has its own runner, log and stream, so nothing from an earlier failure can satisfy a
  // later check. The result is judged by output and log alone, and an exception leaving the call
  // would fail the test.
  for (const Case& row : cases) {
    FakeProcessRunner failing(row.script);
    RecordingLog lines;
    std::ostringstream shown_text;
    _ensure_protocol_registered(
        {failing, lines, shown_text, "Windows", EXE, true, [&](const std::string&) { return row.read; }});
    // rfind with position 0 tests for a prefix. Only the start is compared, since the reason after
    // it differs from row to row.
    EXPECT_EQ(shown_text.str().rfind("FAILED: reg add", 0), 0U) << "case: " << row.name << ": " << shown_text.str();
    EXPECT_EQ(lines.lines(),
              std::vector<std::string>{"could not register quillmere:// \u2014 websocket path still works while open"})
        << "case: " << row.name;
  }
}

// The doctor's line compares as the start-up check does, and only reads.
TEST_F(ProtocolRegistration, DoctorCheckTellsWhereLinksLeadAndChangesNothing) {
  const std::string fix = "run quillmere-connector --register-protocol, or start the connector once: it registers itself";
  struct Case {
    const char* name;
    std::string registered;  // the open command's data; empty: nothing registered
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"this program", COMMAND, true, "quillmere:// links start this program (" + COMMAND + ")"},
      {"nothing registered", "", false,
       "quillmere:// is not registered, so a link clicked in the browser cannot start the connector"},
      {"another copy", "\"D:\\old place\\quillmere-connector.exe\" \"%1\"", false,
       "quillmere:// links start another program: \"D:\\old place\\quillmere-connector.exe\" \"%1\", not this one (" +
           COMMAND + ")"},
      {"the same path in other letter case", "\"c:\\program files\\quillmere\\quillmere-connector.exe\" \"%1\"",
       false,
       "quillmere:// links start another program: \"c:\\program files\\quillmere\\quillmere-connector.exe\" "
       "\"%1\", not this one (" + COMMAND + ")"},
  };
  for (const Case& row : cases) {
    registry.keys.clear();
    if (!row.registered.empty()) registry.keys[OPEN_COMMAND][""] = row.registered;
    // Emptied for each row, so that the check below for a single read speaks of this row alone.
    registry.reads.clear();
    std::optional<typing::SetupCheck> check = protocol_registration_check(context());
    ASSERT_TRUE(check.has_value()) << "case: " << row.name;
    EXPECT_EQ(check->ok, row.ok) << "case: " << row.name;
    EXPECT_EQ(check->text, row.text) << "case: " << row.name;
    EXPECT_EQ(check->fix, row.ok ? "" : fix) << "case: " << row.name;
    // One read; nothing run, written, printed or logged.
    EXPECT_EQ(registry.reads, std::vector<std::string>{OPEN_COMMAND}) << "case: " << row.name;
    EXPECT_TRUE(runner.calls().empty()) << "case: " << row.name;
    // Uses count because operator[] would itself create the key and hide whether the check had
    // written one.
    EXPECT_EQ(registry.keys.count(OPEN_COMMAND), row.registered.empty() ? 0U : 1U) << "case: " << row.name;
    EXPECT_EQ(printed(), "") << "case: " << row.name;
    EXPECT_TRUE(log.lines().empty()) << "case: " << row.name;
  }
}

TEST_F(ProtocolRegistration, DoctorCheckWhenTheRegistrationCannotBeReadAndNotOnOtherSystems) {
  // Stands in for the registry's reader and records nothing. Unlike the start-up check, which
  // treats an unreadable registration as missing, the doctor reports it with the reader's reason.
  const RegistryReader refused = [](const std::string&) {
    return RegistryValue{RegistryValue::Kind::unreadable, "", "Access is denied"};
  };
  std::optional<typing::SetupCheck> check =
      protocol_registration_check({runner, log, out, "Windows", EXE, true, refused});
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->ok);
  EXPECT_EQ(check->text, "the quillmere:// registration could not be read: Access is denied");

  // On other systems there is no result at all rather than a failed one. These two contexts do
  // carry the recording reader, so the empty list of reads below shows that it was not called.
  EXPECT_FALSE(protocol_registration_check(context("Linux")).has_value());
  EXPECT_FALSE(protocol_registration_check(context("Darwin")).has_value());
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(registry.reads.empty());
}

}  // namespace
}  // namespace quillmere::app
