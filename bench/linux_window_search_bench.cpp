// How long a protocol-URL dispatch takes on a desktop with many windows, for the two ways the Linux
// backend finds and raises the target: through libX11 inside the program, and with xdotool's search and
// activation alone (the program run with libX11 hidden from it). Xvfb and openbox with 10, 30 and 100
// client windows; the target is created last, so it is the last of the window manager's clients.
//
// The target window is this program's own: it records when its first key and its Return arrive.
//
// Usage: linux_window_search_bench [runs]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/process.h"
#include "settings/log.h"
#include "support/temp_home.h"
#include "support/x_session.h"
#include "typing/linux_xdotool.h"
#include "typing/x11_api.h"
#include "typing/x11_target.h"

namespace {

using namespace std::chrono_literals;
using quillmere::common::ProcessResult;
using quillmere::common::system_process_runner;
using quillmere::testing_support::TempHome;
using quillmere::testing_support::XSession;
using Clock = std::chrono::steady_clock;

const std::string PROGRAM = QUILLMERE_PROGRAM;
const std::string HIDE_LIBX11 = QUILLMERE_HIDE_LIBX11;
const std::string URL = "quillmere://link/aapl?channel=red";

double ms_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Figures {
  double median, p90;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  const std::size_t rank = std::clamp<std::size_t>((n * 9 + 9) / 10, 1, n);
  return {median, samples[rank - 1]};
}

ProcessResult run(const std::vector<std::string>& argv) {
  ProcessResult result = system_process_runner().run(argv, 30s);
  if (!result.started) {
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0].c_str(), result.error.c_str());
    std::exit(1);
  }
  return result;
}

// Top-level windows of this program, on one connection; the target's keys are read on another.
class Windows {
 public:
  Windows() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
      std::fprintf(stderr, "cannot open the display\n");
      std::exit(1);
    }
  }
  ~Windows() { XCloseDisplay(display_); }

  Window open(const std::string& title, Display* display = nullptr, long events = 0) {
    Display* on = display != nullptr ? display : display_;
    const Window window = XCreateSimpleWindow(on, DefaultRootWindow(on), 0, 0, 300, 200, 0, 0, 0xFFFFFF);
    // Both names, as the usual toolkits set them.
    XStoreName(on, window, title.c_str());
    XChangeProperty(on, window, XInternAtom(on, "_NET_WM_NAME", False), XInternAtom(on, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(on, window, &hints);
    XSelectInput(on, window, events);
    XMapWindow(on, window);
    XSync(on, False);
    return window;
  }
  void close(Window window, Display* display) {
    XDestroyWindow(display, window);
    XSync(display, False);
  }
  // Waits until the window manager lists `count` clients.
  void wait_for_clients(std::size_t count) {
    const Atom list = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    for (int tries = 0; tries < 500; ++tries) {
      Atom type;
      int format;
      unsigned long items = 0, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(display_, DefaultRootWindow(display_), list, 0, 100000, False, AnyPropertyType,
                         &type, &format, &items, &after, &data);
      if (data != nullptr) XFree(data);
      if (items >= count) return;
      std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "the window manager did not list %zu clients\n", count);
    std::exit(1);
  }

 private:
  Display* display_;
};

// The target: a window of its own connection whose key presses a thread stamps.
class Target {
 public:
  Target(Windows& windows) : display_(XOpenDisplay(nullptr)), windows_(windows) {
    window_ = windows_.open("AAPL 187.20 - TradingView", display_, KeyPressMask);
    return_key_ = XKeysymToKeycode(display_, XK_Return);
    reader_ = std::thread([this] { read(); });
  }
  ~Target() {
    stop_ = true;
    reader_.join();
    windows_.close(window_, display_);
    XCloseDisplay(display_);
  }
  Window window() const { return window_; }

  void reset() {
    const std::lock_guard<std::mutex> hold(lock_);
    first_key_.reset();
    return_.reset();
  }
  // The first key and the Return, once both came (or nothing after the limit).
  std::optional<std::pair<Clock::time_point, Clock::time_point>> wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        if (first_key_ && return_) return std::make_pair(*first_key_, *return_);
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

 private:
  void read() {
    while (!stop_) {
      pollfd ready{ConnectionNumber(display_), POLLIN, 0};
      if (XPending(display_) == 0) ::poll(&ready, 1, 20);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress) continue;
        const auto now = Clock::now();
        const std::lock_guard<std::mutex> hold(lock_);
        if (!first_key_) first_key_ = now;
        if (event.xkey.keycode == return_key_) return_ = now;
      }
    }
  }

  Display* display_;
  Windows& windows_;
  Window window_ = 0;
  unsigned int return_key_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex lock_;
  std::optional<Clock::time_point> first_key_;
  std::optional<Clock::time_point> return_;
};

struct Samples {
  std::vector<double> first_key, return_key, whole;
  // Dispatches that typed nothing (on a loaded machine, xdotool's search can run out of time).
  int failed = 0;
};

// One dispatch, after the focus was moved to the other window; `dispatch` says whether it reported success.
// False after too many failures.
bool measure(const std::string& xdotool, const std::string& other, Target& target, Samples& samples,
             const std::function<bool()>& dispatch) {
  run({xdotool, "windowactivate", "--sync", other});
  target.reset();
  const auto start = Clock::now();
  const bool ok = dispatch();
  const auto end = Clock::now();
  const auto keys = target.wait(ok ? 5s : 200ms);
  if (!ok || !keys) {
    std::fprintf(stderr, "dispatch failed (reported %s, keys %s)\n", ok ? "ok" : "failure",
                 keys ? "yes" : "no");
    ++samples.failed;
    return samples.failed < 10;
  }
  samples.first_key.push_back(ms_between(start, keys->first));
  samples.return_key.push_back(ms_between(start, keys->second));
  samples.whole.push_back(ms_between(start, end));
  return true;
}

// The protocol-URL path: the program started for the one link.
bool program_dispatch(bool hide_libx11) {
  if (hide_libx11) ::setenv("LD_PRELOAD", HIDE_LIBX11.c_str(), 1);
  const ProcessResult result = run({PROGRAM, URL});
  ::unsetenv("LD_PRELOAD");
  if (result.exit_status != 0) std::fprintf(stderr, "%s", result.out.c_str());
  return result.exit_status == 0;
}

void print_row(int windows, const char* path, const Samples& samples) {
  if (samples.first_key.empty()) {
    std::printf("  %4d     %-16s  no dispatch typed (%d failed)\n", windows, path, samples.failed);
    return;
  }
  const Figures first = figures(samples.first_key);
  const Figures enter = figures(samples.return_key);
  const Figures whole = figures(samples.whole);
  std::printf("  %4d     %-16s  %8.1f %8.1f        %8.1f %8.1f        %8.1f %8.1f          %d\n", windows,
              path, first.median, first.p90, enter.median, enter.p90, whole.median, whole.p90,
              samples.failed);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (!XSession::missing_tools().empty()) {
    std::fprintf(stderr, "needs Xvfb, openbox, xterm and xdotool\n");
    return 1;
  }
  const std::string xdotool = *quillmere::common::find_executable("xdotool");

  TempHome home;  // HOME of every program run below
  home.write_config(R"({"channel_routing": {"red": "tradingview"},
                        "target_options": {"tradingview": {"enter_delay_ms": 0}}})");
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("QUILLMERE_CONNECTOR_PORT");
  XSession session;
  const quillmere::typing::X11Load x11 = quillmere::typing::load_x11_api();
  if (!x11.api) {
    std::fprintf(stderr, "%s\n", x11.problem.c_str());
    return 1;
  }
  Windows windows;
  const Window other = windows.open("Notes");
  // The backends' log lines would mix with the figures; failures are counted instead.
  class QuietLog final : public quillmere::settings::Log {
    void log(std::string_view) override {}
  } log;
  quillmere::typing::XdotoolBackend backend_by_tool(system_process_runner(), log,
                                                    quillmere::common::steady_clock(), [] {
                                                      return quillmere::typing::X11Load{nullptr, "hidden"};
                                                    });
  quillmere::typing::XdotoolBackend backend_in_process(system_process_runner(), log,
                                                       quillmere::common::steady_clock());
  const quillmere::typing::TypingRequest request{
      {"TradingView"},
      {},
      {{quillmere::dispatch::PlanStep::Kind::type, "AAPL"}, {quillmere::dispatch::PlanStep::Kind::enter, ""}},
      0.0};
  const quillmere::Json settings = quillmere::Json::object();
  const std::string other_id = std::to_string(other);

  std::printf("linux_window_search_bench: %s, %d runs per row\n", PROGRAM.c_str(), runs);
  std::printf(
      "plan: type AAPL; enter (xdotool type --delay 12); times in ms from the program's start (the protocol "
      "URL's path) or from the backend call (the server's path)\n\n");
  std::printf(
      "  clients  path              first key (median p90)  Return (median p90)  whole dispatch (median p90) "
      " "
      "failed\n");

  int fillers = 0;
  for (int clients : {10, 30, 100}) {
    // `clients` windows in all: the other window, the fillers and the target, last.
    for (; fillers < clients - 2; ++fillers) windows.open("Window " + std::to_string(fillers + 1));
    Target target(windows);
    windows.wait_for_clients(static_cast<std::size_t>(clients));
    Samples by_tool, in_process, server_by_tool, server_in_process, warm;
    const auto measure_program = [&](bool hide, Samples& samples) {
      return measure(xdotool, other_id, target, samples, [hide] { return program_dispatch(hide); });
    };
    // The server's path: a backend that lives on, called for one dispatch.
    const auto measure_backend = [&](quillmere::typing::XdotoolBackend& backend, Samples& samples) {
      return measure(xdotool, other_id, target, samples, [&] { return backend.type(request, settings).ok; });
    };
    measure_program(true, warm);
    measure_program(false, warm);
    measure_backend(backend_by_tool, warm);
    measure_backend(backend_in_process, warm);
    // The paths take turns in each round, so that a change of the machine's load touches all alike. Ten
    // failures of one path end the run.
    for (int i = 0; i < runs; ++i) {
      if (!measure_program(true, by_tool) || !measure_program(false, in_process) ||
          !measure_backend(backend_by_tool, server_by_tool) ||
          !measure_backend(backend_in_process, server_in_process)) {
        return 1;
      }
    }
    print_row(clients, "xdotool", by_tool);
    print_row(clients, "libX11", in_process);
    print_row(clients, "server, xdotool", server_by_tool);
    print_row(clients, "server, libX11", server_in_process);
    // The part the libX11 path changed, alone: finding, raising and confirming, inside this process.
    std::vector<double> front;
    for (int i = 0; i < runs; ++i) {
      run({xdotool, "windowactivate", "--sync", other_id});
      const auto start = Clock::now();
      const quillmere::typing::X11Front result = quillmere::typing::x11_bring_to_front(
          *x11.api, quillmere::common::steady_clock(), {"TradingView"}, {});
      front.push_back(ms_between(start, Clock::now()));
      if (result.outcome != quillmere::typing::X11Front::Outcome::in_front ||
          result.window != target.window()) {
        std::fprintf(stderr, "the in-process search did not bring the target to the front\n");
        return 1;
      }
    }
    // The search alone: reading the client list and the titles.
    std::vector<double> search;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      const quillmere::typing::X11Search found =
          quillmere::typing::x11_find_window(*x11.api, {"TradingView"});
      search.push_back(ms_between(start, Clock::now()));
      if (found.window != target.window()) {
        std::fprintf(stderr, "the in-process search did not find the target\n");
        return 1;
      }
    }
    const Figures f = figures(front);
    std::printf("  %4d  find, raise and confirm in-process only: median %.1f ms, p90 %.1f ms\n", clients,
                f.median, f.p90);
    const Figures g = figures(search);
    std::printf("  %4d  of which the search (one connection):    median %.1f ms, p90 %.1f ms\n", clients,
                g.median, g.p90);
  }

  // What xdotool's own look at the focus costs once the window manager has confirmed the activation:
  // the time the verification adds to a dispatch on the xdotool path.
  {
    Target target(windows);
    const std::string id = std::to_string(target.window());
    std::vector<double> look;
    for (int i = 0; i < runs; ++i) {
      run({xdotool, "windowactivate", "--sync", other_id});
      run({xdotool, "windowactivate", "--sync", id});
      const auto start = Clock::now();
      run({xdotool, "getwindowfocus"});
      run({xdotool, "getactivewindow"});
      look.push_back(ms_between(start, Clock::now()));
    }
    const Figures f = figures(look);
    std::printf("\nthe look that confirms the focus, once the window is in front:\n");
    std::printf("  xdotool path (getwindowfocus, getactivewindow)      median %7.3f ms   p90 %7.3f ms\n",
                f.median, f.p90);

    // The same look in-process: the input focus and the root's _NET_ACTIVE_WINDOW, one round trip each.
    const quillmere::typing::X11Api& api = *x11.api;
    const quillmere::typing::X11Opened opened = api.open_display(2000ms);
    const auto root = api.root_window(opened.connection);
    const auto active = api.intern_atoms(opened.connection, {"_NET_ACTIVE_WINDOW"})->front();
    std::vector<double> x11_look;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      const auto focus = api.input_focus(opened.connection);
      const auto marked = api.get_property(opened.connection, root, active, 4);
      x11_look.push_back(ms_between(start, Clock::now()));
      if (!focus || !marked || marked->values.empty() || *focus != target.window() ||
          marked->values.front() != target.window()) {
        std::fprintf(stderr, "the target is not in front\n");
        return 1;
      }
    }
    api.close_display(opened.connection);
    const Figures g = figures(x11_look);
    std::printf("  libX11 path (XGetInputFocus, _NET_ACTIVE_WINDOW)     median %7.3f ms   p90 %7.3f ms\n",
                g.median, g.p90);
  }
  return 0;
}
