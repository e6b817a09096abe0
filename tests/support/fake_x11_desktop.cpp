/*
 * Simulates an X server and its window manager in memory behind a table of function objects. Most
 * calls pass through answerable(), which records them, may hold them until the connection is cut,
 * and lets a window manager's answer that has come due take effect before the call reads any
 * state. An activation request therefore only schedules an answer; focus and active window change
 * on a later call, once the clock has reached the due time. The clock moves only in
 * wait_for_event, so a caller that polls without waiting sees no progress.
 */
#include "support/fake_x11_desktop.h"

#include <algorithm>
#include <sstream>

namespace quillmere::testing_support {
namespace {

using typing::XAtom;
using typing::XWindow;

// The server's atoms: WM_NAME and STRING are predefined in the protocol; the others are numbered here.
const std::vector<std::pair<std::string, XAtom>> ATOMS = {
    {"STRING", 31},
    {"WM_NAME", 39},
    {"WINDOW", 33},
    {"_NET_SUPPORTING_WM_CHECK", 301},
    {"_NET_CLIENT_LIST", 302},
    {"_NET_ACTIVE_WINDOW", 303},
    {"_NET_WM_NAME", 304},
    {"UTF8_STRING", 305},
    {"COMPOUND_TEXT", 306},
};

// Gives 0 for a name not in the table, the value X uses for no atom.
XAtom atom(const std::string& name) {
  for (const auto& [known, number] : ATOMS) {
    if (known == name) return number;
  }
  return 0;
}

std::string atom_name(XAtom number) {
  for (const auto& [name, known] : ATOMS) {
    if (known == number) return name;
  }
  return std::to_string(number);
}

std::string hex(XWindow window) {
  std::ostringstream text;
  text << "0x" << std::hex << window;
  return text.str();
}

// Format 32 items go into values, while the 8-bit texts built below go into bytes; a reader has to
// pick the member by format.
typing::X11Property window_list(const std::vector<XWindow>& windows) {
  typing::X11Property value;
  value.type = atom("WINDOW");
  value.format = 32;
  value.values.assign(windows.begin(), windows.end());
  return value;
}

typing::X11Property text(const std::string& type, const std::string& bytes, std::size_t max_bytes) {
  typing::X11Property value;
  value.type = atom(type);
  value.format = 8;
  // The limit counts bytes, not characters, so a long UTF-8 title can be cut in the middle of a
  // character.
  value.bytes = bytes.substr(0, max_bytes);
  return value;
}

}  // namespace

// The pointer refers into the windows vector, so it must not be kept across raise_window, which
// erases and re-adds an element.
const FakeXWindow* FakeX11Desktop::window(XWindow id) const {
  for (const FakeXWindow& candidate : windows) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

std::vector<XWindow> FakeX11Desktop::children(XWindow id) const {
  std::vector<XWindow> found;
  for (const FakeXWindow& candidate : windows) {
    if ((candidate.parent == 0 ? ROOT : candidate.parent) == id) found.push_back(candidate.id);
  }
  return found;
}

// Two kinds of absence are kept apart: nullopt means the window does not exist, and an empty
// X11Property means it exists without that property. The root and the check window are handled
// first because they are not in the windows list.
std::optional<typing::X11Property> FakeX11Desktop::property(XWindow id, XAtom which,
                                                            std::size_t max_bytes) const {
  const std::string name = atom_name(which);
  if (id == ROOT) {
    // With the manager gone the root still names the check window, but reading that window fails
    // below. Following the link is thus how a caller tells a leftover property from a running
    // manager.
    if (name == "_NET_SUPPORTING_WM_CHECK" && window_manager != WindowManager::none)
      return window_list({CHECK_WINDOW});
    if (name == "_NET_CLIENT_LIST" && client_list) return window_list(*client_list);
    if (name == "_NET_ACTIVE_WINDOW" && active != 0) return window_list({active});
    return typing::X11Property{};
  }
  if (id == CHECK_WINDOW) {
    if (window_manager != WindowManager::running) return std::nullopt;  // BadWindow: it is gone
    if (name == "_NET_SUPPORTING_WM_CHECK") return window_list({CHECK_WINDOW});
    return typing::X11Property{};
  }
  const FakeXWindow* found = window(id);
  if (found == nullptr) return std::nullopt;
  if (name == "_NET_WM_NAME" && found->net_wm_name)
    return text("UTF8_STRING", *found->net_wm_name, max_bytes);
  if (name == "WM_NAME" && found->wm_name) return text(found->wm_name_type, *found->wm_name, max_bytes);
  return typing::X11Property{};
}

void FakeX11Desktop::apply_due_answer() {
  // An answer due exactly now counts as due. Clearing it first makes each request take effect at
  // most once.
  if (!answer_due_ || clock_.now() < *answer_due_) return;
  answer_due_.reset();
  switch (answer) {
    case Answer::obey:
      focus = answer_window_;
      active = answer_window_;
      break;
    case Answer::obey_on_child: {
      const std::vector<XWindow> inner = children(answer_window_);
      // Children come in stacking order, so front() is the lowest one. Without children the window
      // itself gets the focus, as with obey.
      focus = inner.empty() ? answer_window_ : inner.front();
      active = answer_window_;
      break;
    }
    case Answer::refuse:
      break;
    case Answer::mark_active_only:
      active = answer_window_;
      break;
  }
}

// Callers must give up when this returns false. The call is recorded before the cut is checked, so
// calls made on a cut connection still show in the record.
bool FakeX11Desktop::answerable(const std::string& call) {
  std::unique_lock<std::mutex> hold(lock_);
  calls.push_back(call);
  // The wait releases the lock, which lets another thread run cut. Only the first word is
  // compared, so a hang on "get_property" stops that call for every window and atom. A connection
  // already cut fails at once.
  if (!cut_ && call.substr(0, call.find(' ')) == hang_on) cut_signal_.wait(hold, [this] { return cut_; });
  if (cut_) return false;
  hold.unlock();
  apply_due_answer();
  return true;
}

int FakeX11Desktop::count(const std::string& name) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.substr(0, call.find(' ')) == name;
  }));
}

int FakeX11Desktop::position(const std::string& prefix) const {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Unlike count(), this matches part of a word too, so a prefix may also include arguments,
    // such as "raise 0x200".
    if (calls[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

// The functions keep a pointer to this desktop, which must outlive the table and not be moved.
typing::X11Api FakeX11Desktop::api() {
  typing::X11Api table;
  // The connection handle is the desktop itself.
  table.open_display = [this](std::chrono::milliseconds) -> typing::X11Opened {
    calls.push_back("open");
    switch (opening) {
      case Opening::refused:
        return {nullptr, false};
      case Opening::times_out:
        return {nullptr, true};
      case Opening::opens:
        break;
    }
    ++opened;
    const std::lock_guard<std::mutex> hold(lock_);
    // A fresh connection answers again after an earlier one was cut. Refused and timed-out
    // openings return above, leaving both the opened count and the cut state alone.
    cut_ = false;
    return {this, false};
  };
  table.close_display = [this](typing::X11Connection) {
    calls.push_back("close");
    ++closed;
  };
  table.root_window = [](typing::X11Connection) { return ROOT; };
  table.intern_atoms = [this](typing::X11Connection,
                              const std::vector<std::string>& names) -> std::optional<std::vector<XAtom>> {
    if (!answerable("intern_atoms")) return std::nullopt;
    std::vector<XAtom> atoms;
    for (const std::string& name : names) {
      // Gives 0 both for names the test declares unknown and for names missing from the table, so
      // the result keeps one entry per name, in the order asked.
      const bool unknown = std::find(unknown_atoms.begin(), unknown_atoms.end(), name) != unknown_atoms.end();
      atoms.push_back(unknown ? 0 : atom(name));
    }
    return atoms;
  };
  table.get_property = [this](typing::X11Connection, XWindow id, XAtom which,
                              std::size_t max_bytes) -> std::optional<typing::X11Property> {
    if (!answerable("get_property " + hex(id) + " " + atom_name(which))) return std::nullopt;
    return property(id, which, max_bytes);
  };
  table.query_tree = [this](typing::X11Connection, XWindow id) -> std::optional<typing::X11Tree> {
    if (!answerable("query_tree " + hex(id))) return std::nullopt;
    if (id == ROOT) return typing::X11Tree{0, children(ROOT)};
    const FakeXWindow* found = window(id);
    if (found == nullptr) return std::nullopt;
    return typing::X11Tree{found->parent == 0 ? ROOT : found->parent, children(id)};
  };
  table.is_viewable = [this](typing::X11Connection, XWindow id) -> std::optional<bool> {
    if (!answerable("is_viewable " + hex(id))) return std::nullopt;
    const FakeXWindow* found = window(id);
    if (found == nullptr) return std::nullopt;
    return found->viewable;
  };
  table.input_focus = [this](typing::X11Connection) -> std::optional<XWindow> {
    if (!answerable("input_focus")) return std::nullopt;
    return focus;
  };
  table.send_client_message = [this](typing::X11Connection, XWindow root, XWindow id, XAtom type,
                                     std::array<long, 5> data) {
    if (!answerable("client_message " + hex(id) + " " + atom_name(type) + " " + std::to_string(data[0]) +
                    " to " + hex(root))) {
      return false;
    }
    // Only a running window manager reads requests sent to the root; a refusal changes nothing, so no
    // event tells of it.
    if (window_manager == WindowManager::running && answer != Answer::refuse && root == ROOT &&
        atom_name(type) == "_NET_ACTIVE_WINDOW") {
      // There is one pending answer: a new request replaces the earlier window and restarts the
      // delay. Sent at time 0 with the default delay, the answer is due at 20 ms.
      answer_due_ = clock_.now() + answer_delay;
      answer_window_ = id;
    }
    // True says only that the message was sent; it is also returned when no manager will act on
    // it.
    return true;
  };
  table.raise_window = [this](typing::X11Connection, XWindow id) {
    if (!answerable("raise " + hex(id))) return;
    auto found =
        std::find_if(windows.begin(), windows.end(), [&](const FakeXWindow& w) { return w.id == id; });
    if (found == windows.end()) return;
    // Copied first, since erasing makes the iterator invalid. The end of the list is the top of
    // the stack.
    FakeXWindow raised = *found;
    windows.erase(found);
    windows.push_back(raised);
  };
  table.set_input_focus = [this](typing::X11Connection, XWindow id) {
    if (!answerable("set_input_focus " + hex(id))) return;
    // The server refuses the focus for a window that is not viewable (BadMatch).
    const FakeXWindow* found = window(id);
    // The caller gets no result either way and learns the outcome from input_focus. The active
    // window is left alone, as that property is the window manager's to set.
    if (found != nullptr && found->viewable && focus_requests_honoured) focus = id;
  };
  table.select_events = [this](typing::X11Connection, XWindow id, long mask) {
    answerable("select_events " + hex(id) + " " + std::to_string(mask));
  };
  table.wait_for_event = [this](typing::X11Connection, std::chrono::nanoseconds limit) {
    if (!answerable("wait " + std::to_string(limit.count()))) return;
    // An answer that falls within the wait ends it early, as its events would.
    const auto until = clock_.now() + limit;
    // With an answer due in 20 ms, a wait of 50 ms moves the clock by 20 and applies it, while a
    // wait of 5 ms moves it by 5 and leaves the answer pending. An answer already overdue was
    // applied inside answerable().
    if (answer_due_ && *answer_due_ <= until) {
      clock_.advance(*answer_due_ - clock_.now());
      apply_due_answer();
    } else {
      clock_.advance(limit);
    }
  };
  table.cut = [this](typing::X11Connection) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      // Set under the lock that the hanging call checks it with, so the wake-up cannot fall
      // between its check and its sleep. Cuts are counted but not added to the call record.
      cut_ = true;
      ++cuts;
    }
    cut_signal_.notify_all();
  };
  return table;
}

}  // namespace quillmere::testing_support
