#pragma once
// A scripted X desktop behind the Linux backend's table of libX11 calls: a window tree with titles, a
// window manager (alive, gone with its properties left behind, or absent) that obeys, ignores or half
// obeys activation requests after a delay, the input focus, a server that can stop answering, and a
// record of every call made. Time is a FakeClock that only waits move.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/program_parts.h"
#include "typing/x11_api.h"

namespace quillmere::testing_support {

struct FakeXWindow {
  typing::XWindow id = 0;
  typing::XWindow parent = 0;              // 0: a child of the root
  std::optional<std::string> net_wm_name;  // _NET_WM_NAME, as UTF8_STRING
  std::optional<std::string> wm_name;      // WM_NAME, as bytes of `wm_name_type`
  std::string wm_name_type = "STRING";
  bool viewable = true;
};

class FakeX11Desktop {
 public:
  static constexpr typing::XWindow ROOT = 0x100;
  static constexpr typing::XWindow CHECK_WINDOW = 0x150;  // the window manager's EWMH check window

  enum class WindowManager { running, gone, none };  // gone: left its root properties behind
  // What the window manager does with an activation request once its delay has passed.
  enum class Answer {
    obey,              // focus and _NET_ACTIVE_WINDOW on the window
    obey_on_child,     // _NET_ACTIVE_WINDOW on the window, the focus on its first child
    refuse,            // nothing (focus-stealing prevention)
    mark_active_only,  // _NET_ACTIVE_WINDOW on the window, the focus stays where it was
  };
  enum class Opening { opens, refused, times_out };

  explicit FakeX11Desktop(const FakeClock& clock) : clock_(clock) {}

  // The desktop's state; a test sets it up before handing out the table.
  std::vector<FakeXWindow> windows;  // siblings bottom to top in the stacking order
  WindowManager window_manager = WindowManager::running;
  std::optional<std::vector<typing::XWindow>> client_list;  // _NET_CLIENT_LIST; nothing: no such property
  typing::XWindow active = 0;                               // _NET_ACTIVE_WINDOW; 0: no such property
  typing::XWindow focus = typing::FOCUS_POINTER_ROOT;
  Answer answer = Answer::obey;
  std::chrono::milliseconds answer_delay{20};
  // Whether XSetInputFocus takes effect (without a window manager); a grab elsewhere can keep it from it.
  bool focus_requests_honoured = true;
  Opening opening = Opening::opens;
  std::vector<std::string> unknown_atoms;  // names the server does not know
  // Calls of this name (as recorded in `calls`, first word) wait until the connection is cut.
  std::string hang_on;

  // What happened.
  std::vector<std::string> calls;  // e.g. "client_message 0x200 _NET_ACTIVE_WINDOW 2", in order
  int opened = 0;
  int closed = 0;
  int cuts = 0;

  typing::X11Api api();

  // How many calls start with `name` (their first word).
  int count(const std::string& name) const;
  // The position of the first call that starts with `prefix`, or -1.
  int position(const std::string& prefix) const;

 private:
  const FakeXWindow* window(typing::XWindow id) const;
  std::optional<typing::X11Property> property(typing::XWindow id, typing::XAtom atom,
                                              std::size_t max_bytes) const;
  std::vector<typing::XWindow> children(typing::XWindow id) const;
  void apply_due_answer();
  // Records a call; false when the connection is cut (or gets cut while the call hangs).
  bool answerable(const std::string& call);

  const FakeClock& clock_;
  std::optional<std::chrono::steady_clock::time_point> answer_due_;
  typing::XWindow answer_window_ = 0;
  std::mutex lock_;
  std::condition_variable cut_signal_;
  bool cut_ = false;
};

}  // namespace quillmere::testing_support
