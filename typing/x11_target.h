#pragma once
// Finds the target's window on the X desktop, brings it to the front and verifies that it holds the
// focus, all through one display connection of this process (libX11, see x11_api.h).
//
// Candidates are the window manager's clients in the order of its _NET_CLIENT_LIST, which is the order
// in which the windows were first mapped: of two matching windows the older one wins, whichever was
// active last. A window's title is its _NET_WM_NAME (UTF-8), else its WM_NAME; an alternative matches as
// a whole word, letter case ignored. Alternatives are tried in their order, each over all candidates.
// Without a window manager (no _NET_SUPPORTING_WM_CHECK naming a live window) the candidates are the
// viewable windows of the whole tree, top of the stacking order first.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "typing/focus_settings.h"
#include "typing/x11_api.h"

namespace quillmere::typing {

// How long the X server may take to answer: opening, the whole search, and each look at the focus.
inline constexpr std::chrono::milliseconds X11_ANSWER_LIMIT{2000};

// What looking for the target found.
struct X11Search {
  enum class Outcome { found, not_found, no_display };
  Outcome outcome = Outcome::no_display;
  XWindow window = 0;
  std::string title;            // the found window's title
  bool window_manager = false;  // a live window manager manages the desktop
  bool stalled = false;         // the server stopped answering (nothing was found then)
};

// What bringing the target to the front gave.
struct X11Front {
  enum class Outcome { in_front, not_found, never_active, no_display };
  Outcome outcome = Outcome::no_display;
  XWindow window = 0;
  bool stalled = false;  // the server stopped answering
};

// Looks for the first window that matches, through a connection of its own.
X11Search x11_find_window(const X11Api& api, const std::vector<std::string>& titles,
                          std::chrono::milliseconds answer_limit = X11_ANSWER_LIMIT);

// Finds the window, activates it (the window manager's _NET_ACTIVE_WINDOW request as a pager would send
// it; without one, raise and input focus) and waits until it holds the focus: the focus window is the
// target or lies inside it and, with a window manager, _NET_ACTIVE_WINDOW names it too. The wait ends at
// focus_timeout_ms and goes on early whenever an event says something changed.
X11Front x11_bring_to_front(const X11Api& api, const common::Clock& clock,
                            const std::vector<std::string>& titles, const FocusSettings& focus,
                            std::chrono::milliseconds answer_limit = X11_ANSWER_LIMIT);

// Whether the window still holds the focus, by the test the wait above ends with, through a connection
// of its own; nothing when the server cannot be reached or does not answer in time.
std::optional<bool> x11_holds_front(const X11Api& api, XWindow window,
                                    std::chrono::milliseconds answer_limit = X11_ANSWER_LIMIT);

// A WM_NAME of type STRING is ISO Latin-1; this gives it as UTF-8.
std::string latin1_to_utf8(const std::string& bytes);

}  // namespace quillmere::typing
