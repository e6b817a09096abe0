// Finding, raising and checking the target window through the libX11 table, against a scripted desktop
// whose window manager can be slow, refuse, half obey or be gone, and whose server can stop answering.
#include "typing/x11_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_x11_desktop.h"
#include "support/program_parts.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::FakeX11Desktop;
using testing_support::FakeXWindow;
using Outcome = X11Front::Outcome;

// The same title goes into both name properties, so a test using this does not depend on which of
// them is read. The 0 is the parent: a top-level window.
FakeXWindow titled(XWindow id, const std::string& title) { return {id, 0, title, title}; }

// A desktop with a running window manager whose clients are `clients`, in the client list's order.
void manage(FakeX11Desktop& desktop, const std::vector<FakeXWindow>& clients) {
  desktop.windows = clients;
  // Makes the list present, though empty, and drops an earlier one. A desktop that never gets here
  // has no client list at all, which is a case of its own further down.
  desktop.client_list.emplace();
  for (const FakeXWindow& client : clients) desktop.client_list->push_back(client.id);
}

class X11Target : public ::testing::Test {
 protected:
  X11Front bring(const std::vector<std::string>& titles, FocusSettings focus = {}) {
    const X11Api api = desktop_.api();
    return x11_bring_to_front(api, clock_, titles, focus, 50ms);
  }
  X11Search find(const std::vector<std::string>& titles) {
    const X11Api api = desktop_.api();
    return x11_find_window(api, titles, 50ms);
  }

  FakeClock clock_;
  // Constructed with clock_, which therefore has to be declared before it.
  FakeX11Desktop desktop_{clock_};
};

TEST_F(X11Target, ChoosesByAlternativeThenClientListOrderOnWholeWordTitles) {
  struct Case {
    const char* name;
    std::vector<FakeXWindow> clients;  // in client-list order
    std::vector<std::string> alternatives;
    // Empty when no window may match.
    std::optional<XWindow> chosen;
    bool gone_first = false;  // the list starts with a window that no longer exists
  };
  // An absent name is nullopt, not an empty string, so that the fallback from _NET_WM_NAME to
  // WM_NAME can be told from a title that merely does not match.
  FakeXWindow net_only{0x203, 0, "AAPL 187.20 \u2014 TradingView", std::nullopt};
  // The single byte E9 is not valid UTF-8. It has to become C3 A9 before it can match the
  // alternative, which is written in UTF-8 and in lower case.
  FakeXWindow wm_only{0x204, 0, std::nullopt, "Caf\xe9 TradingView"};  // Latin-1
  // Two rows use this window: "Trader+" finds it, while "something" must not, because a
  // _NET_WM_NAME that does not match is no reason to go on to WM_NAME.
  FakeXWindow both{0x205, 0, "Fidelity Trader+ 2.1", "something else"};
  FakeXWindow wm_utf8{0x206, 0, std::nullopt, "Caf\u00e9 \u2014 DAS", "UTF8_STRING"};
  // "Dashboard" starts with "das" and "Pandas" ends with it, so both edges of a word are covered,
  // and the dashboard stands before and after the real window so that list order cannot hide a
  // false match. In the Fidelity row, 0x201 comes first in the list but matches only the second
  // alternative, so 0x202 wins: alternatives are ranked before windows.
  const Case cases[] = {
      {"the first client in the list",
       {titled(0x201, "DAS Trader Pro"), titled(0x202, "Montage - DAS")},
       {"DAS"},
       0x201},
      {"the list's order, not the ids'",
       {titled(0x202, "Montage - DAS"), titled(0x201, "DAS Trader Pro")},
       {"DAS"},
       0x202},
      {"a word inside another is no match, first",
       {titled(0x201, "My Dashboard - Chromium"), titled(0x202, "DAS Trader Pro")},
       {"das"},
       0x202},
      {"a word inside another is no match, last",
       {titled(0x202, "DAS Trader Pro"), titled(0x201, "My Dashboard - Chromium")},
       {"das"},
       0x202},
      {"only the dashboard",
       {titled(0x201, "My Dashboard - Chromium"), titled(0x202, "Pandas")},
       {"DAS"},
       std::nullopt},
      {"an earlier alternative wins over an earlier window",
       {titled(0x201, "Active Trader Pro"), titled(0x202, "Fidelity Trader+")},
       {"Fidelity Trader+", "Active Trader Pro"},
       0x202},
      {"a title in _NET_WM_NAME alone", {titled(0x201, "Notes"), net_only}, {"TradingView"}, 0x203},
      {"WM_NAME in Latin-1", {wm_only}, {"caf\u00e9 tradingview"}, 0x204},
      {"_NET_WM_NAME before WM_NAME", {both}, {"Trader+"}, 0x205},
      {"WM_NAME is not read when _NET_WM_NAME is there", {both}, {"something"}, std::nullopt},
      {"WM_NAME in UTF-8", {wm_utf8}, {"DAS"}, 0x206},
      {"a listed window that is gone is passed over",
       {titled(0x201, "Notes"), titled(0x202, "TradingView")},
       {"TradingView"},
       0x202,
       true},
  };
  for (const Case& row : cases) {
    // A desktop of its own for each row, so that the counts of opened and closed connections start
    // from zero.
    FakeX11Desktop desktop(clock_);
    manage(desktop, row.clients);
    // 0x2FF is listed but has no entry among the windows. Failing to read it must not end the
    // search, as the target comes later in the list.
    if (row.gone_first) desktop.client_list->insert(desktop.client_list->begin(), 0x2FF);
    const X11Api api = desktop.api();
    const X11Search search = x11_find_window(api, row.alternatives, 50ms);
    if (row.chosen) {
      EXPECT_EQ(search.outcome, X11Search::Outcome::found) << "case: " << row.name;
      EXPECT_EQ(search.window, *row.chosen) << "case: " << row.name;
    } else {
      EXPECT_EQ(search.outcome, X11Search::Outcome::not_found) << "case: " << row.name;
    }
    EXPECT_TRUE(search.window_manager) << "case: " << row.name;
    // One connection for each search, closed again whether or not a window was found.
    EXPECT_EQ(desktop.opened, 1) << "case: " << row.name;
    EXPECT_EQ(desktop.closed, 1) << "case: " << row.name;
  }
}

TEST_F(X11Target, AskTheWindowManagerAsAPagerAndWaitForFocusAndActiveWindow) {
  manage(desktop_, {titled(0x201, "TradingView"), titled(0x202, "Notes")});
  // Both start on the other window, so neither sign can be taken for success before the window
  // manager has acted.
  desktop_.focus = desktop_.active = 0x202;
  desktop_.answer_delay = 40ms;
  const auto start = clock_.now();

  const X11Front front = bring({"TradingView"});

  EXPECT_EQ(front.outcome, Outcome::in_front);
  EXPECT_EQ(front.window, 0x201u);
  EXPECT_FALSE(front.stalled);
  // The events that report the change are asked for before the request, so that none is missed.
  const int request = desktop_.position("client_message 0x201 _NET_ACTIVE_WINDOW 2 to 0x100");
  // A position of -1 means that the call was not made, so the order can only be compared once the
  // request is known to be there.
  ASSERT_GE(request, 0);
  EXPECT_LT(desktop_.position("select_events 0x201 " + std::to_string(FOCUS_CHANGE_MASK)), request);
  EXPECT_LT(desktop_.position("select_events 0x100 " + std::to_string(PROPERTY_CHANGE_MASK)), request);
  EXPECT_EQ(desktop_.count("set_input_focus"), 0) << "the window manager decides the focus";
  // Waited until the window manager acted, and no longer: each pause ends at the change.
  EXPECT_EQ(clock_.now() - start, 40ms);
  EXPECT_EQ(desktop_.closed, 1);
}

TEST_F(X11Target, AWindowAlreadyInFrontIsConfirmedWithoutAPause) {
  manage(desktop_, {titled(0x201, "TradingView")});
  desktop_.focus = desktop_.active = 0x201;
  EXPECT_EQ(bring({"TradingView"}).outcome, Outcome::in_front);
  // The state is looked at before the first pause, so a window already in front costs no waiting.
  EXPECT_EQ(desktop_.count("wait"), 0);
}

TEST_F(X11Target, NothingButTheFocusWithinTheWindowAndItsActiveMarkProvesIt) {
  struct Case {
    const char* name;
    FakeX11Desktop::Answer answer;
    Outcome outcome;
  } cases[] = {
      {"focus on an inner window of the target", FakeX11Desktop::Answer::obey_on_child, Outcome::in_front},
      {"the window manager refuses", FakeX11Desktop::Answer::refuse, Outcome::never_active},
      {"marked active, focus elsewhere", FakeX11Desktop::Answer::mark_active_only, Outcome::never_active},
  };
  for (const Case& row : cases) {
    FakeX11Desktop desktop(clock_);
    manage(desktop, {titled(0x201, "TradingView"), titled(0x202, "Notes")});
    // Added after manage() and so not in the client list. Only its parent, 0x201, connects it to
    // the target, so accepting the focus on it means following parents upward.
    desktop.windows.push_back({0x2A1, 0x201, std::nullopt, std::nullopt});  // the target's inner window
    desktop.focus = desktop.active = 0x202;
    desktop.answer = row.answer;
    const X11Api api = desktop.api();
    const auto start = clock_.now();
    const X11Front front = x11_bring_to_front(api, clock_, {"TradingView"}, {}, 50ms);
    EXPECT_EQ(front.outcome, row.outcome) << "case: " << row.name;
    // The window is reported even when it never became active, so the caller still knows which one
    // was tried.
    EXPECT_EQ(front.window, 0x201u) << "case: " << row.name;
    if (row.outcome == Outcome::never_active) {
      // Failure is declared only after the whole limit, measured on the fake clock. That clock
      // runs on between rows, which is why each row takes its own start.
      EXPECT_EQ(clock_.now() - start, 300ms) << "case: " << row.name << ": the default limit";
    }
  }
}

TEST_F(X11Target, TheFocusSettingsBoundTheWaitAndThePauses) {
  struct Case {
    const char* name;
    long long poll_ms;
    long long limit_ms;
    // One look before each pause and none after the last: 300 / 5 gives looks at 0, 5, ... 295 ms,
    // which is 60, and 300 / 100 gives looks at 0, 100 and 200 ms. With a poll of 500 ms there is
    // one look, and the pause is cut to the 300 ms that remain.
    int looks;  // how often the focus is looked at
  } cases[] = {
      {"default", 5, 300, 60},
      {"a longer poll", 100, 300, 3},
      {"a poll longer than the limit", 500, 300, 1},
      {"a limit of 0 never looks", 5, 0, 0},
  };
  for (const Case& row : cases) {
    FakeX11Desktop desktop(clock_);
    manage(desktop, {titled(0x201, "TradingView")});
    // With a refusal nothing ever changes, so no event shortens a pause and the looks can be
    // counted exactly.
    desktop.answer = FakeX11Desktop::Answer::refuse;
    const X11Api api = desktop.api();
    const auto start = clock_.now();
    FocusSettings focus;
    focus.poll_ms = row.poll_ms;
    focus.limit_ms = row.limit_ms;
    const X11Front front = x11_bring_to_front(api, clock_, {"TradingView"}, focus, 50ms);
    EXPECT_EQ(front.outcome, Outcome::never_active) << "case: " << row.name;
    EXPECT_EQ(desktop.count("input_focus"), row.looks) << "case: " << row.name;
    // The limit is met exactly, not overrun by a last full pause.
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(row.limit_ms)) << "case: " << row.name;
    for (const std::string& call : desktop.calls) {
      if (!call.starts_with("wait ")) continue;
      // The log holds each pause in nanoseconds after "wait ", hence the offset 5 and the factor:
      // a poll of 5 ms allows at most 5,000,000. This is only an upper bound, as the last pause
      // may be shorter.
      EXPECT_LE(std::stoll(call.substr(5)), row.poll_ms * 1'000'000) << "case: " << row.name << ": " << call;
    }
  }
}

// A window manager that has gone leaves its root properties behind, _NET_ACTIVE_WINDOW included, which
// may name the target while the focus is elsewhere.
TEST_F(X11Target, WithoutALiveWindowManagerTheTreeIsSearchedAndTheFocusSetDirectly) {
  // Both states have to lead to the same path, whatever properties are found on the root window.
  for (auto manager : {FakeX11Desktop::WindowManager::gone, FakeX11Desktop::WindowManager::none}) {
    FakeX11Desktop desktop(clock_);
    desktop.window_manager = manager;
    // Bottom to top: a match, the target and its inner window, the focused one, a hidden match on top.
    desktop.windows = {titled(0x201, "TradingView - old"),
                       titled(0x202, "TradingView"),
                       {0x2A2, 0x202, std::nullopt, std::nullopt},
                       titled(0x203, "Notes"),
                       {0x204, 0, "TradingView (hidden)", std::nullopt, "STRING", false}};
    desktop.client_list = std::vector<XWindow>{0x201};  // stale, and never read
    desktop.active = 0x201;
    desktop.focus = 0x203;
    const X11Api api = desktop.api();

    const X11Front front = x11_bring_to_front(api, clock_, {"TradingView"}, {}, 50ms);

    EXPECT_EQ(front.outcome, Outcome::in_front);
    // From the top down: 0x204 matches but is hidden, 0x203 has another title, 0x2A2 has none, and
    // 0x202 matches. 0x201 also matches but lies lower, although the stale list and the stale mark
    // both name it.
    EXPECT_EQ(front.window, 0x202u) << "the top of the stacking order first, of the windows shown";
    EXPECT_EQ(desktop.focus, 0x202u);
    EXPECT_EQ(desktop.count("client_message"), 0);
    // Needed before the comparison below, because a raise that was never made has position -1 and
    // would count as earlier.
    ASSERT_GE(desktop.position("raise 0x202"), 0);
    EXPECT_LT(desktop.position("raise 0x202"), desktop.position("set_input_focus 0x202"));
    EXPECT_EQ(desktop.position("get_property 0x100 _NET_CLIENT_LIST"), -1);
    EXPECT_EQ(desktop.position("get_property 0x100 _NET_ACTIVE_WINDOW"), -1) << "a stale mark is not read";
  }
}

TEST_F(X11Target, WithoutAWindowManagerAFocusThatDoesNotMoveIsNotTrusted) {
  desktop_.window_manager = FakeX11Desktop::WindowManager::gone;
  desktop_.windows = {titled(0x201, "TradingView"), titled(0x202, "Notes")};
  desktop_.active = 0x201;  // left behind, naming the target
  desktop_.focus = 0x202;
  desktop_.focus_requests_honoured = false;
  const X11Front front = bring({"TradingView"});
  // The request to set the focus is no proof. The focus is read back, and since it stayed on 0x202
  // the attempt fails in spite of the mark that names the target.
  EXPECT_EQ(front.outcome, Outcome::never_active);
  EXPECT_EQ(front.window, 0x201u);
  EXPECT_EQ(desktop_.focus, 0x202u);
}

TEST_F(X11Target, AWindowManagerWithoutAClientListHasItsClientsFoundInTheTree) {
  // The window manager has put the client into a frame of its own: 0x301 is top-level and has no
  // title, and the titled window is its child. Looking only at the children of the root would miss
  // it.
  desktop_.windows = {{0x301, 0, std::nullopt, std::nullopt}, {0x201, 0x301, "DAS Trader Pro", std::nullopt}};
  // A special value of the X protocol, not a window: the focus follows the pointer. The look at
  // the focus must cope with it before the target has the focus.
  desktop_.focus = FOCUS_POINTER_ROOT;
  const X11Front front = bring({"DAS"});
  EXPECT_EQ(front.outcome, Outcome::in_front);
  EXPECT_EQ(front.window, 0x201u);
  // A missing client list changes only the search. The window manager is alive, so it is still the
  // one asked, and only once.
  EXPECT_EQ(desktop_.count("client_message"), 1);
}

TEST_F(X11Target, AServerThatCannotBeReachedOrStopsAnsweringEndsTheWaitInTime) {
  struct Case {
    const char* name;
    FakeX11Desktop::Opening opening;
    // The call that gets no answer; empty when none hangs.
    std::string hang_on;
    Outcome outcome;
    // Tells a server that went silent from an ordinary result: not_found may mean that no window
    // matched or that the search was never finished.
    bool stalled;
  } cases[] = {
      {"the display refuses", FakeX11Desktop::Opening::refused, "", Outcome::no_display, false},
      {"the opening gets no answer", FakeX11Desktop::Opening::times_out, "", Outcome::not_found, true},
      {"no answer during the search", FakeX11Desktop::Opening::opens, "get_property", Outcome::not_found,
       true},
      {"no answer to a look at the focus", FakeX11Desktop::Opening::opens, "input_focus",
       Outcome::never_active, true},
  };
  for (const Case& row : cases) {
    FakeX11Desktop desktop(clock_);
    manage(desktop, {titled(0x201, "TradingView")});
    desktop.opening = row.opening;
    desktop.hang_on = row.hang_on;
    const X11Api api = desktop.api();
    // Real time, because a hanging call is not seen by the fake clock, which moves only when told
    // to.
    const auto started = std::chrono::steady_clock::now();
    const X11Front front = x11_bring_to_front(api, clock_, {"TradingView"}, {}, 50ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(front.outcome, row.outcome) << "case: " << row.name;
    EXPECT_EQ(front.stalled, row.stalled) << "case: " << row.name;
    // Only a call that hangs on an open connection has to be cut off, and once is enough: after
    // the cut nothing more is asked of that server. An opening that fails or times out counts no
    // cut.
    EXPECT_EQ(desktop.cuts, row.hang_on.empty() ? 0 : 1) << "case: " << row.name;
    EXPECT_EQ(desktop.closed, desktop.opened) << "case: " << row.name;
    // Far above the 50 ms given to the call, so that a slow machine does not fail the test, yet
    // low enough to catch a wait without end.
    EXPECT_LT(took, 5s) << "case: " << row.name;
  }
}

TEST(Latin1ToUtf8, EveryByteIsItsOwnCharacter) {
  // Each byte has the code point of the same number: E9 becomes C3 A9 and FF becomes C3 BF, so no
  // input is invalid. The blank after \xff is needed, since an A directly behind it would be read
  // as a further hex digit.
  EXPECT_EQ(latin1_to_utf8("Caf\xe9 \xff A"), "Caf\u00e9 \u00ff A");
  EXPECT_EQ(latin1_to_utf8(""), "");
}

}  // namespace
}  // namespace quillmere::typing
