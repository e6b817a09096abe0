// The macOS checks of --doctor over a scripted event backend and a recording runner: the permission
// checks of both routes, what System Events answers, and the targets' applications.
#include "typing/macos_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_process_runner.h"
#include "typing/macos_script.h"

namespace quillmere::typing {
namespace {

using testing_support::FakeProcessRunner;
using Argv = std::vector<std::string>;

// Checks what the macOS setup probe reports about permissions and running applications, with a
// scripted event backend and a fake process runner in place of the system. Probe bundles these
// with the settings, and make() builds the SetupProbe under test from them. The tests call
// system_checks() before target_check(), because on the script route a refusal in the first keeps
// the second from searching. When the event backend loads and the setting does not rule it out,
// questions go to AnsweringBackend; otherwise they become osascript calls that the runner records.
class AnsweringBackend final : public MacOsBackend {
 public:
  bool is_trusted = true;
  // Empty means that no running application matches. A test may change it between two checks on
  // the same probe.
  std::optional<std::string> running;
  // Holds the alternatives of each find_app call in order, so a test sees both what was searched
  // for and how often.
  std::vector<std::vector<std::string>> searches;

  bool available() override { return true; }
  bool trusted() override { return is_trusted; }
  std::optional<std::string> find_app(const std::vector<std::string>& alternatives) override {
    searches.push_back(alternatives);
    return running;
  }
};

// Has to appear word for word in the advice given for an application that was not found.
const std::string CONFIG = "/home/trader/.quillmere-connector.json";
const dispatch::TargetMatch TRADINGVIEW{{"TradingView"}, {}};

// make() passes on a function that holds this and the address of settings, so a Probe must outlive
// the SetupProbe made from it and stay in place meanwhile.
struct Probe {
  AnsweringBackend backend;
  // Read when the probe asks for the backend; false gives it null, which leads to the script
  // route.
  bool loads = true;
  FakeProcessRunner runner;
  Json settings = Json::object();

  explicit Probe(FakeProcessRunner::Script script = {}) : runner(std::move(script)) {}
  std::unique_ptr<SetupProbe> make() {
    return macos_setup_probe([this]() -> MacOsBackend* { return loads ? &backend : nullptr; }, runner,
                             {CONFIG, &settings}, /*packaged=*/true);
  }
};

// The event route reports a single check, as the permission to control System Events plays no part
// in it. The answer comes from trusted() inside the process, so no osascript call may be recorded.
TEST(MacOsSetup, TheEventRouteAsksTheAccessibilityPermissionInProcess) {
  for (bool trusted : {true, false}) {
    Probe probe;
    probe.backend.is_trusted = trusted;
    const std::vector<SetupCheck> checks = probe.make()->system_checks();
    ASSERT_EQ(checks.size(), 1u) << "case: " << trusted;
    EXPECT_EQ(checks[0].ok, trusted);
    if (trusted) {
      EXPECT_EQ(checks[0].text, "Accessibility is granted: the connector may post keystrokes");
    } else {
      EXPECT_EQ(checks[0].text, "Accessibility is not granted, so nothing can be typed (every dispatch fails with "
                                "accessibility_denied)");
      EXPECT_EQ(checks[0].fix, "System Settings > Privacy & Security > Accessibility: turn on Quillmere Connector "
                               "(or click + and pick /Applications/Quillmere Connector.app), then quit Quillmere "
                               "Connector and open it again");
    }
    EXPECT_TRUE(probe.runner.calls().empty()) << "no System Events on the event route";
  }
}

// One osascript call has to answer two questions. A refusal of assistive access proves that System
// Events did answer, so Automation passes while Accessibility fails. A refused Apple event, a
// timeout or a failed start leaves Accessibility unknown, and it is then reported as not checked
// and not ok.
TEST(MacOsSetup, TheAppleScriptRouteAsksSystemEventsOnceForBothPermissions) {
  struct Case {
    const char* name;
    common::ProcessResult answer;
    bool accessibility_ok;
    std::string accessibility_start;
    bool automation_ok;
    std::string automation_start;
  };
  const Case cases[] = {
      {"both granted", FakeProcessRunner::exited(0, "Untitled\n"), true, "Accessibility is granted", true,
       "Automation is allowed"},
      {"automation off",
       FakeProcessRunner::exited(1, "", "execution error: Not authorized to send Apple events to System Events. (-1743)"),
       false, "Accessibility was not checked", false, "Automation is off"},
      {"accessibility off",
       FakeProcessRunner::exited(1, "", "execution error: System Events got an error: osascript is not allowed "
                                        "assistive access. (-25211)"),
       false, "Accessibility is not granted", true, "Automation is allowed"},
      {"waiting on the user's answer", FakeProcessRunner::timed_out(), false, "Accessibility was not checked", false,
       "System Events did not answer within 10 s"},
      {"osascript missing", FakeProcessRunner::not_started("No such file or directory"), false,
       "Accessibility was not checked", false, "osascript cannot be started (No such file or directory)"},
      {"anything else", FakeProcessRunner::exited(1, "", "execution error: something odd (-600)"), false,
       "Accessibility was not checked", false, "System Events could not be asked: execution error: something odd"},
  };
  for (const Case& row : cases) {
    // Both ways into the script route must give the same result: the setting, and an event backend
    // that does not load. Six answers over two ways make 12 runs.
    for (bool by_setting : {true, false}) {
      Probe probe([&row](const Argv&) { return row.answer; });
      if (by_setting) {
        probe.settings = Json{{"macos_backend", "AppleScript"}};
      } else {
        probe.loads = false;  // the event backend cannot load here
      }
      const std::vector<SetupCheck> checks = probe.make()->system_checks();
      ASSERT_EQ(checks.size(), 2u) << "case: " << row.name;
      EXPECT_EQ(checks[0].ok, row.accessibility_ok) << "case: " << row.name;
      // Compares beginnings, so the rest of a sentence may change without breaking the table.
      EXPECT_TRUE(checks[0].text.starts_with(row.accessibility_start)) << "case: " << row.name << ": " << checks[0].text;
      EXPECT_EQ(checks[1].ok, row.automation_ok) << "case: " << row.name;
      EXPECT_TRUE(checks[1].text.starts_with(row.automation_start)) << "case: " << row.name << ": " << checks[1].text;
      if (!row.automation_ok) EXPECT_FALSE(checks[1].fix.empty()) << "case: " << row.name;
      // Two checks but one call: a second one could make the user wait out the limit twice.
      ASSERT_EQ(probe.runner.calls().size(), 1u) << "case: " << row.name;
      EXPECT_EQ(probe.runner.calls()[0].argv, (Argv{"osascript", "-e", PERMISSIONS_PROBE_SCRIPT}));
      EXPECT_EQ(probe.runner.calls()[0].limit, SYSTEM_EVENTS_LIMIT) << "a dialog of macOS must not hold it forever";
    }
  }
}

// Each target_check() searches anew, so an application that quits between two checks is noticed:
// the same probe first finds it and then does not, which leaves two entries in searches.
TEST(MacOsSetup, EachRoutedTargetsApplicationIsLookedForByTheEventBackend) {
  Probe probe;
  std::unique_ptr<SetupProbe> setup = probe.make();
  setup->system_checks();

  probe.backend.running = "TradingView";
  std::optional<SetupCheck> found = setup->target_check("links on channel red go to tradingview", "tradingview", TRADINGVIEW);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->ok);
  EXPECT_EQ(found->text, "links on channel red go to tradingview: its application 'TradingView' is running");

  probe.backend.running = std::nullopt;
  std::optional<SetupCheck> missing = setup->target_check("links on channel red go to tradingview", "tradingview", TRADINGVIEW);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->text, "links on channel red go to tradingview: no running application matches ['TradingView']");
  EXPECT_EQ(missing->fix, "start the trading application, or set \"tradingview\" in \"window_titles\" of " + CONFIG +
                              " to a word of its application name (as its menu bar shows it)");
  EXPECT_EQ(probe.backend.searches, (std::vector<std::vector<std::string>>{{"TradingView"}, {"TradingView"}}));

  // An empty match names no application, so the check passes and its text says where the keys will
  // go.
  std::optional<SetupCheck> generic = setup->target_check("links on channel blue go to generic", "generic", {});
  ASSERT_TRUE(generic);
  EXPECT_TRUE(generic->ok);
  EXPECT_EQ(generic->text, "links on channel blue go to generic, which types into whichever application is in front");
}

TEST(MacOsSetup, WithoutTheEventBackendSystemEventsLooksForTheApplication) {
  // The newline at the end has to be dropped from the name. A bare newline then leaves an empty
  // name, which counts as not found.
  std::string found_name = "TradingView\n";
  Probe probe([&found_name](const Argv& argv) {
    // Entry 2 is the script text, after osascript and -e; it tells the permission question from
    // the search.
    if (argv[2] == PERMISSIONS_PROBE_SCRIPT) return FakeProcessRunner::exited(0);
    return FakeProcessRunner::exited(0, found_name);
  });
  probe.loads = false;
  std::unique_ptr<SetupProbe> setup = probe.make();
  setup->system_checks();
  std::optional<SetupCheck> found = setup->target_check("links on channel red go to tradingview", "tradingview", TRADINGVIEW);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->ok) << found->text;
  // The lambda refers to this string, so the change takes effect at the next call without a new
  // probe.
  found_name = "\n";
  std::optional<SetupCheck> missing = setup->target_check("links on channel red go to tradingview", "tradingview", TRADINGVIEW);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  // One permission question and two searches; entry 1 is the first search.
  ASSERT_EQ(probe.runner.calls().size(), 3u);
  EXPECT_EQ(probe.runner.calls()[1].argv, (Argv{"osascript", "-e", macos_find_script({"TradingView"})}));

  // When System Events cannot be asked, nothing is looked for and the line says why.
  Probe refused([](const Argv&) { return FakeProcessRunner::exited(1, "", "Not authorized to send Apple events (-1743)"); });
  // With the event backend out, System Events is the one way left to look for an application, and
  // it refuses.
  refused.loads = false;
  std::unique_ptr<SetupProbe> blocked = refused.make();
  blocked->system_checks();
  std::optional<SetupCheck> unknown = blocked->target_check("links on channel red go to tradingview", "tradingview", TRADINGVIEW);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ok);
  EXPECT_EQ(unknown->fix, "see the Automation line above");
  // The one call is that of system_checks(). Its refusal is remembered, so target_check() fails
  // without starting osascript again.
  EXPECT_EQ(refused.runner.calls().size(), 1u);
}

}  // namespace
}  // namespace quillmere::typing
