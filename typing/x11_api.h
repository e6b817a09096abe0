#pragma once
// The libX11 calls through which the Linux backend finds, raises and checks the target window inside
// the process, as a table of functions: the real table comes from libX11 loaded at run time
// (x11_api_posix.cpp), so the program has no link or package dependency on it; a test fills the table
// with a scripted desktop.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::typing {

// An X resource id (window) and an atom, as numbers; 0 is None.
using XWindow = std::uint64_t;
using XAtom = std::uint64_t;

// One open display connection; opaque to everything but the table that made it.
using X11Connection = void*;

inline constexpr std::string_view LIBX11_SONAME = "libX11.so.6";

// What XGetInputFocus reports when no window has the focus.
inline constexpr XWindow FOCUS_NONE = 0;
inline constexpr XWindow FOCUS_POINTER_ROOT = 1;

// Event masks of the X protocol (X.h).
inline constexpr long FOCUS_CHANGE_MASK = 1L << 21;
inline constexpr long PROPERTY_CHANGE_MASK = 1L << 22;

struct X11Property {
  XAtom type = 0;                     // 0: the window has no such property
  int format = 0;                     // 8, 16 or 32
  std::string bytes;                  // the value of a format-8 property
  std::vector<std::uint64_t> values;  // the value of a format-32 property (windows, atoms, numbers)
};

struct X11Tree {
  XWindow parent = 0;
  std::vector<XWindow> children;  // bottom to top in the stacking order
};

struct X11Opened {
  X11Connection connection = nullptr;  // null: not opened
  bool timed_out = false;              // the server did not answer within the limit
};

// Every call that asks the server something gives nothing when the request failed: a window that no
// longer exists, or a connection that was lost or cut.
struct X11Api {
  // XOpenDisplay of DISPLAY; the wait for the server's answer is bounded by `limit`.
  std::function<X11Opened(std::chrono::milliseconds limit)> open_display;
  std::function<void(X11Connection)> close_display;
  std::function<XWindow(X11Connection)> root_window;
  // XInternAtoms of atoms that exist already, in one round trip: one per name, 0 for a name the server
  // does not know (no window can then have such a property); nothing when the request failed.
  std::function<std::optional<std::vector<XAtom>>(X11Connection, const std::vector<std::string>& names)>
      intern_atoms;
  // XGetWindowProperty of any type, at most `max_bytes` of the value.
  std::function<std::optional<X11Property>(X11Connection, XWindow, XAtom property, std::size_t max_bytes)>
      get_property;
  std::function<std::optional<X11Tree>(X11Connection, XWindow)> query_tree;
  // Whether the window and all its ancestors are mapped (XGetWindowAttributes: IsViewable).
  std::function<std::optional<bool>(X11Connection, XWindow)> is_viewable;
  // XGetInputFocus: the focus window, FOCUS_NONE or FOCUS_POINTER_ROOT.
  std::function<std::optional<XWindow>(X11Connection)> input_focus;
  // A 32-bit ClientMessage about `window` sent to `root` for the window manager (substructure
  // redirect and notify), as the EWMH asks; false when it could not be sent.
  std::function<bool(X11Connection, XWindow root, XWindow window, XAtom message_type,
                     std::array<long, 5> data)>
      send_client_message;
  std::function<void(X11Connection, XWindow)> raise_window;
  // XSetInputFocus with RevertToParent at CurrentTime.
  std::function<void(X11Connection, XWindow)> set_input_focus;
  // XSelectInput: the events of `window` this connection wants.
  std::function<void(X11Connection, XWindow, long event_mask)> select_events;
  // Sends what is queued, then waits until an event arrives or `limit` passes, and drops the events
  // that arrived: a change worth a new look.
  std::function<void(X11Connection, std::chrono::nanoseconds limit)> wait_for_event;
  // May be called from another thread: shuts the connection down, so that a call waiting for the
  // server returns (with nothing). The connection is still closed by close_display.
  std::function<void(X11Connection)> cut;
};

// The table over libX11, or why there is none.
struct X11Load {
  std::shared_ptr<const X11Api> api;  // null when libX11 cannot be used
  std::string problem;                // why, when api is null
};

// Loads LIBX11_SONAME and resolves its functions; never fails other than by saying why.
X11Load load_x11_api();

}  // namespace quillmere::typing
