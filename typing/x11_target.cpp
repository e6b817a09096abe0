#include "typing/x11_target.h"

#include <map>

#include "common/utf8.h"
#include "dispatch/keystroke_plan.h"
#include "typing/focus_wait.h"
#include "typing/x11_session.h"

namespace quillmere::typing {
namespace {

constexpr std::size_t TITLE_MAX_BYTES = 4096;
constexpr std::size_t CLIENT_LIST_MAX_BYTES = 4 * 65536;
constexpr std::size_t TREE_MAX_WINDOWS = 8192;
constexpr int ANCESTRY_MAX = 64;
// The EWMH source indication of a pager, which window managers obey without focus-stealing checks: the
// user asked for this window.
constexpr long SOURCE_PAGER = 2;

enum AtomIndex : std::size_t {
  ATOM_SUPPORTING_WM_CHECK,
  ATOM_CLIENT_LIST,
  ATOM_ACTIVE_WINDOW,
  ATOM_NET_WM_NAME,
  ATOM_UTF8_STRING,
  ATOM_WM_NAME,
  ATOM_STRING
};
const std::vector<std::string> ATOM_NAMES = {"_NET_SUPPORTING_WM_CHECK",
                                             "_NET_CLIENT_LIST",
                                             "_NET_ACTIVE_WINDOW",
                                             "_NET_WM_NAME",
                                             "UTF8_STRING",
                                             "WM_NAME",
                                             "STRING"};

struct Match {
  XWindow window = 0;
  std::string title;
};

// One look at the desktop through one connection.
class Desktop {
 public:
  Desktop(const X11Api& api, X11Connection connection) : api_(api), connection_(connection) {}

  // Reads the root, the atoms and whether a window manager runs; false when the server did not answer.
  bool read() {
    root_ = api_.root_window(connection_);
    std::optional<std::vector<XAtom>> atoms = api_.intern_atoms(connection_, ATOM_NAMES);
    if (!atoms || atoms->size() != ATOM_NAMES.size()) return false;
    atoms_ = *atoms;
    window_manager_ = live_window_manager();
    return true;
  }

  bool window_manager() const { return window_manager_; }

  std::optional<Match> find(const std::vector<std::string>& alternatives) {
    const std::vector<XWindow> candidates = window_manager_ ? clients() : tree_windows();
    std::map<XWindow, std::optional<std::string>> titles;
    for (const std::string& alternative : alternatives) {
      for (XWindow window : candidates) {
        auto known = titles.find(window);
        if (known == titles.end()) known = titles.emplace(window, title_of(window)).first;
        if (!known->second || !dispatch::title_has_alternative(*known->second, alternative)) continue;
        // Only a window that is shown can take the input focus; a window manager shows its clients itself.
        if (!window_manager_ && !api_.is_viewable(connection_, window).value_or(false)) continue;
        return Match{window, *known->second};
      }
    }
    return std::nullopt;
  }

  // Asks for the window to be brought to the front; the events that tell of the change are selected first,
  // so that none is missed.
  void activate(XWindow window) {
    api_.select_events(connection_, window, FOCUS_CHANGE_MASK);
    if (window_manager_) {
      api_.select_events(connection_, root_, PROPERTY_CHANGE_MASK);
      if (atoms_[ATOM_ACTIVE_WINDOW] != 0) {
        api_.send_client_message(connection_, root_, window, atoms_[ATOM_ACTIVE_WINDOW],
                                 {SOURCE_PAGER, 0, 0, 0, 0});
      }
    } else {
      api_.raise_window(connection_, window);
      api_.set_input_focus(connection_, window);
    }
  }

  // The focus window is the target or inside it and, with a window manager, the active window is the target:
  // the root's _NET_ACTIVE_WINDOW alone proves nothing, a window manager that is gone leaves it behind.
  std::optional<bool> in_front(XWindow target) {
    std::optional<XWindow> focus = api_.input_focus(connection_);
    if (!focus) return std::nullopt;
    if (!inside(*focus, target)) return false;
    if (!window_manager_) return true;
    std::optional<XWindow> active = first_window(root_, atoms_[ATOM_ACTIVE_WINDOW]);
    return active && *active == target;
  }

 private:
  std::optional<XWindow> first_window(XWindow window, XAtom property) {
    if (property == 0) return std::nullopt;
    std::optional<X11Property> value = api_.get_property(connection_, window, property, 4);
    if (!value || value->format != 32 || value->values.empty()) return std::nullopt;
    return value->values.front();
  }

  // EWMH: the root names a child window of the window manager, and that window names itself; a stale
  // root property names a window that no longer exists.
  bool live_window_manager() {
    std::optional<XWindow> check = first_window(root_, atoms_[ATOM_SUPPORTING_WM_CHECK]);
    if (!check || *check == 0) return false;
    std::optional<XWindow> itself = first_window(*check, atoms_[ATOM_SUPPORTING_WM_CHECK]);
    return itself && *itself == *check;
  }

  std::vector<XWindow> clients() {
    std::optional<X11Property> list =
        atoms_[ATOM_CLIENT_LIST] != 0
            ? api_.get_property(connection_, root_, atoms_[ATOM_CLIENT_LIST], CLIENT_LIST_MAX_BYTES)
            : std::nullopt;
    // A window manager that keeps no client list: its clients are in the tree.
    if (!list || list->format != 32) return tree_windows();
    return {list->values.begin(), list->values.end()};
  }

  // Every window below the root, each before its own children, the top of the stacking order first.
  std::vector<XWindow> tree_windows() {
    std::vector<XWindow> windows;
    std::vector<XWindow> pending{root_};
    while (!pending.empty() && windows.size() < TREE_MAX_WINDOWS) {
      const XWindow window = pending.back();
      pending.pop_back();
      if (window != root_) windows.push_back(window);
      std::optional<X11Tree> tree = api_.query_tree(connection_, window);
      if (!tree) continue;
      // Children come bottom to top; the last one pushed is taken next.
      pending.insert(pending.end(), tree->children.begin(), tree->children.end());
    }
    return windows;
  }

  std::optional<std::string> title_of(XWindow window) {
    if (atoms_[ATOM_NET_WM_NAME] != 0) {
      std::optional<X11Property> name =
          api_.get_property(connection_, window, atoms_[ATOM_NET_WM_NAME], TITLE_MAX_BYTES);
      if (!name) return std::nullopt;  // the window is gone
      if (name->format == 8 && name->type != 0 && name->type == atoms_[ATOM_UTF8_STRING]) return name->bytes;
    }
    std::optional<X11Property> name =
        api_.get_property(connection_, window, atoms_[ATOM_WM_NAME], TITLE_MAX_BYTES);
    if (!name || name->format != 8 || name->type == 0) return std::nullopt;
    if (name->type == atoms_[ATOM_STRING]) return latin1_to_utf8(name->bytes);
    // UTF8_STRING as some clients set it, or COMPOUND_TEXT, whose ASCII part reads the same.
    return name->bytes;
  }

  bool inside(XWindow focus, XWindow target) {
    XWindow window = focus;
    for (int level = 0; level < ANCESTRY_MAX; ++level) {
      if (window == target) return true;
      if (window == FOCUS_NONE || window == FOCUS_POINTER_ROOT || window == root_) return false;
      std::optional<X11Tree> tree = api_.query_tree(connection_, window);
      if (!tree) return false;
      window = tree->parent;
    }
    return false;
  }

  const X11Api& api_;
  X11Connection connection_;
  XWindow root_ = 0;
  std::vector<XAtom> atoms_;
  bool window_manager_ = false;
};

}  // namespace

std::string latin1_to_utf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) common::append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

namespace {

// The first matching window, through a session that the caller opened.
X11Search search_through(const X11Session& session, Desktop& desktop,
                         const std::vector<std::string>& titles) {
  X11Search search;
  if (!session.is_open()) {
    search.stalled = session.opening_timed_out();
    search.outcome = search.stalled ? X11Search::Outcome::not_found : X11Search::Outcome::no_display;
    return search;
  }
  search.outcome = X11Search::Outcome::not_found;
  if (desktop.read()) {
    search.window_manager = desktop.window_manager();
    if (std::optional<Match> match = desktop.find(titles)) {
      search.outcome = X11Search::Outcome::found;
      search.window = match->window;
      search.title = match->title;
    }
  }
  // What a cut connection seemed to find proves nothing.
  search.stalled = session.was_cut();
  if (search.stalled) search.outcome = X11Search::Outcome::not_found;
  return search;
}

}  // namespace

X11Search x11_find_window(const X11Api& api, const std::vector<std::string>& titles,
                          std::chrono::milliseconds answer_limit) {
  X11Session session(api, answer_limit);
  session.answers_within(answer_limit);
  Desktop desktop(api, session.connection());
  return search_through(session, desktop, titles);
}

X11Front x11_bring_to_front(const X11Api& api, const common::Clock& clock,
                            const std::vector<std::string>& titles, const FocusSettings& focus,
                            std::chrono::milliseconds answer_limit) {
  X11Front front;
  X11Session session(api, answer_limit);
  session.answers_within(answer_limit);
  Desktop desktop(api, session.connection());
  const X11Search search = search_through(session, desktop, titles);
  front.stalled = search.stalled;
  if (search.outcome != X11Search::Outcome::found) {
    front.outcome = search.outcome == X11Search::Outcome::no_display ? X11Front::Outcome::no_display
                                                                     : X11Front::Outcome::not_found;
    return front;
  }
  front.window = search.window;

  const X11Connection connection = session.connection();
  // The server must answer each request in time; the pauses between the looks wait on their own bound.
  session.answers_within(answer_limit);
  desktop.activate(search.window);
  const bool in_front = wait_until_in_front(
      clock, focus,
      [&] {
        session.answers_within(answer_limit);
        std::optional<bool> look = desktop.in_front(search.window);
        session.no_answer_due();
        return look;
      },
      [&](std::chrono::nanoseconds limit) { api.wait_for_event(connection, limit); });
  front.outcome = in_front ? X11Front::Outcome::in_front : X11Front::Outcome::never_active;
  front.stalled = session.was_cut();
  return front;
}

std::optional<bool> x11_holds_front(const X11Api& api, XWindow window, std::chrono::milliseconds answer_limit) {
  X11Session session(api, answer_limit);
  if (!session.is_open()) return std::nullopt;
  session.answers_within(answer_limit);
  Desktop desktop(api, session.connection());
  std::optional<bool> look;
  if (desktop.read()) look = desktop.in_front(window);
  session.no_answer_due();
  // What a cut connection seemed to say proves nothing.
  if (session.was_cut()) return std::nullopt;
  return look;
}

}  // namespace quillmere::typing
