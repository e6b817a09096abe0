// The X11 table over libX11, loaded at run time by its soname: the program itself links no X library,
// so it starts (and falls back to xdotool alone) where libX11 is missing. The build needs only the
// headers, for the types and signatures.
#include "typing/x11_api.h"

#if __has_include(<X11/Xlib.h>)

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace quillmere::typing {
namespace {

static_assert(FOCUS_CHANGE_MASK == FocusChangeMask && PROPERTY_CHANGE_MASK == PropertyChangeMask);
static_assert(FOCUS_NONE == None && FOCUS_POINTER_ROOT == PointerRoot);

// The functions resolved from libX11, with the types its header gives them.
struct Functions {
  decltype(&::XInitThreads) init_threads = nullptr;
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XCloseDisplay) close_display = nullptr;
  decltype(&::XConnectionNumber) connection_number = nullptr;
  decltype(&::XDefaultRootWindow) default_root_window = nullptr;
  decltype(&::XInternAtoms) intern_atoms = nullptr;
  decltype(&::XGetWindowProperty) get_window_property = nullptr;
  decltype(&::XQueryTree) query_tree = nullptr;
  decltype(&::XGetWindowAttributes) get_window_attributes = nullptr;
  decltype(&::XGetInputFocus) get_input_focus = nullptr;
  decltype(&::XSendEvent) send_event = nullptr;
  decltype(&::XRaiseWindow) raise_window = nullptr;
  decltype(&::XSetInputFocus) set_input_focus = nullptr;
  decltype(&::XSelectInput) select_input = nullptr;
  decltype(&::XFlush) flush = nullptr;
  decltype(&::XPending) pending = nullptr;
  decltype(&::XNextEvent) next_event = nullptr;
  decltype(&::XFree) free = nullptr;
  decltype(&::XSetErrorHandler) set_error_handler = nullptr;
  decltype(&::XSetIOErrorHandler) set_io_error_handler = nullptr;
  decltype(&::XSetIOErrorExitHandler) set_io_error_exit_handler = nullptr;
};

// One display connection. Its socket is shut down before the display is closed, and only then: a cut
// from the watching thread can never reach a descriptor that was closed and handed out again.
struct Connection {
  Display* display = nullptr;
  int fd = -1;
  std::atomic<bool> lost{false};
  std::mutex lock;
  bool shut = false;
};

Connection& connection_of(X11Connection connection) { return *static_cast<Connection*>(connection); }

// The default error handler ends the process; a window that vanishes between two requests is normal here,
// and each call reports its own failure.
int ignore_error(Display*, XErrorEvent*) { return 0; }
int quiet_io_error(Display*) { return 0; }
// Called instead of exit() once a connection is lost: every later request on it fails at once.
void note_lost(Display*, void* connection) { static_cast<Connection*>(connection)->lost = true; }
void ignore_lost(Display*, void*) {}

void shut_down(Connection& connection) {
  const std::lock_guard<std::mutex> hold(connection.lock);
  if (connection.shut) return;
  connection.shut = true;
  ::shutdown(connection.fd, SHUT_RDWR);
}

// XOpenDisplay waits for the server's set-up answer without a bound, so it runs on a thread of its own;
// when the limit passes first, that thread is left to close whatever it opens later.
X11Opened open_display(const Functions& f, std::chrono::milliseconds limit) {
  struct Attempt {
    std::mutex lock;
    std::condition_variable finished_signal;
    bool finished = false;
    bool abandoned = false;
    Connection* connection = nullptr;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt, f] {
    Display* display = f.open_display(nullptr);
    Connection* connection = nullptr;
    if (display != nullptr) {
      connection = new Connection;
      connection->display = display;
      connection->fd = f.connection_number(display);
      f.set_io_error_exit_handler(display, note_lost, connection);
    }
    std::unique_lock<std::mutex> hold(attempt->lock);
    if (attempt->abandoned) {
      hold.unlock();
      if (connection != nullptr) {
        f.set_io_error_exit_handler(display, ignore_lost, nullptr);
        shut_down(*connection);
        f.close_display(display);
        delete connection;
      }
      return;
    }
    attempt->connection = connection;
    attempt->finished = true;
    attempt->finished_signal.notify_one();
  }).detach();

  std::unique_lock<std::mutex> hold(attempt->lock);
  if (!attempt->finished_signal.wait_for(hold, limit, [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    return {nullptr, true};
  }
  return {attempt->connection, false};
}

// The longest a close waits for the server's last answer before its socket is shut.
constexpr std::chrono::milliseconds CLOSE_LIMIT{2000};

// Shuts the socket that `spare` (a duplicate of the connection's descriptor, owned by this guard) refers
// to when the close has not ended within the limit. The duplicate keeps the socket from being handed
// out again, so a late shut can never reach another file.
struct CloseGuard {
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;
};

void guard_close(int spare, const std::shared_ptr<CloseGuard>& guard) {
  std::thread([spare, guard] {
    {
      std::unique_lock<std::mutex> hold(guard->lock);
      if (!guard->done_signal.wait_for(hold, CLOSE_LIMIT, [&] { return guard->done; })) {
        ::shutdown(spare, SHUT_RDWR);
      }
    }
    ::close(spare);
  }).detach();
}

void close_display(const Functions& f, X11Connection handle) {
  if (handle == nullptr) return;
  Connection& connection = connection_of(handle);
  bool healthy = false;
  {
    const std::lock_guard<std::mutex> hold(connection.lock);
    healthy = !connection.shut && !connection.lost;
    // From here on the watch of the session cannot shut it: only the guard below can.
    connection.shut = true;
  }
  const int spare = healthy ? ::fcntl(connection.fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (spare < 0) {
    // A connection that is gone already: shut, closing cannot wait on it. (libX11 reports the shut
    // socket as a lost connection during the close's last sync; that is expected here.)
    ::shutdown(connection.fd, SHUT_RDWR);
    f.close_display(connection.display);
    delete &connection;
    return;
  }
  // A healthy connection closes in order (its last sync answered); a server that stops answering
  // meanwhile gets its socket shut after the limit, and the close returns.
  const auto guard = std::make_shared<CloseGuard>();
  guard_close(spare, guard);
  f.close_display(connection.display);
  {
    const std::lock_guard<std::mutex> hold(guard->lock);
    guard->done = true;
  }
  guard->done_signal.notify_one();
  delete &connection;
}

std::optional<std::vector<XAtom>> intern_atoms(const Functions& f, X11Connection handle,
                                               const std::vector<std::string>& names) {
  Connection& connection = connection_of(handle);
  std::vector<char*> pointers;
  for (const std::string& name : names) pointers.push_back(const_cast<char*>(name.c_str()));
  std::vector<Atom> atoms(names.size(), None);
  const Status status = f.intern_atoms(connection.display, pointers.data(), static_cast<int>(pointers.size()),
                                       True, atoms.data());
  // Status 0 also means that some name is unknown; the unknown ones are None, which is what is wanted.
  (void)status;
  if (connection.lost) return std::nullopt;
  return std::vector<XAtom>(atoms.begin(), atoms.end());
}

std::optional<X11Property> get_property(const Functions& f, X11Connection handle, XWindow window,
                                        XAtom property, std::size_t max_bytes) {
  Connection& connection = connection_of(handle);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const long length = static_cast<long>((max_bytes + 3) / 4);
  const int status = f.get_window_property(connection.display, window, property, 0, length, False,
                                           AnyPropertyType, &type, &format, &count, &remaining, &data);
  if (status != Success || connection.lost) {
    if (data != nullptr) f.free(data);
    return std::nullopt;
  }
  X11Property result;
  result.type = type;
  result.format = format;
  if (data != nullptr && format == 8) {
    result.bytes.assign(reinterpret_cast<const char*>(data), count);
  } else if (data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as an array of long, whatever the size of long.
    const long* items = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      result.values.push_back(
          static_cast<std::uint64_t>(static_cast<unsigned long>(items[i]) & 0xFFFFFFFFUL));
    }
  }
  if (data != nullptr) f.free(data);
  return result;
}

std::optional<X11Tree> query_tree(const Functions& f, X11Connection handle, XWindow window) {
  Connection& connection = connection_of(handle);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  const Status status = f.query_tree(connection.display, window, &root, &parent, &children, &count);
  if (status == 0 || connection.lost) {
    if (children != nullptr) f.free(children);
    return std::nullopt;
  }
  X11Tree tree;
  tree.parent = parent;
  tree.children.assign(children, children + count);
  if (children != nullptr) f.free(children);
  return tree;
}

std::optional<bool> is_viewable(const Functions& f, X11Connection handle, XWindow window) {
  Connection& connection = connection_of(handle);
  XWindowAttributes attributes{};
  if (f.get_window_attributes(connection.display, window, &attributes) == 0 || connection.lost)
    return std::nullopt;
  return attributes.map_state == IsViewable;
}

std::optional<XWindow> input_focus(const Functions& f, X11Connection handle) {
  Connection& connection = connection_of(handle);
  Window focus = None;
  int revert = 0;
  f.get_input_focus(connection.display, &focus, &revert);
  if (connection.lost) return std::nullopt;
  return focus;
}

bool send_client_message(const Functions& f, X11Connection handle, XWindow root, XWindow window, XAtom type,
                         const std::array<long, 5>& data) {
  Connection& connection = connection_of(handle);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.send_event = True;
  event.xclient.display = connection.display;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  const Status sent = f.send_event(connection.display, root, False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
  f.flush(connection.display);
  return sent != 0 && !connection.lost;
}

void drain_events(const Functions& f, Connection& connection) {
  while (!connection.lost && f.pending(connection.display) > 0) {
    XEvent event;
    f.next_event(connection.display, &event);
  }
}

void wait_for_event(const Functions& f, X11Connection handle, std::chrono::nanoseconds limit) {
  Connection& connection = connection_of(handle);
  // XPending sends what is queued and reads what has arrived, without waiting.
  if (connection.lost || f.pending(connection.display) > 0) {
    drain_events(f, connection);
    return;
  }
  if (limit.count() > 0) {
    pollfd ready{connection.fd, POLLIN, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec wait{static_cast<std::time_t>(seconds.count()),
                        static_cast<long>((limit - seconds).count())};
    ::ppoll(&ready, 1, &wait, nullptr);
  }
  drain_events(f, connection);
}

template <typename Function>
bool resolve_x11(void* library, const char* name, Function& slot) {
  // POSIX guarantees that a dlsym result for a function converts to a function pointer.
  slot = reinterpret_cast<Function>(::dlsym(library, name));
  return slot != nullptr;
}

std::shared_ptr<const X11Api> make_table(const Functions& f) {
  auto api = std::make_shared<X11Api>();
  api->open_display = [f](std::chrono::milliseconds limit) { return open_display(f, limit); };
  api->close_display = [f](X11Connection connection) { close_display(f, connection); };
  api->root_window = [f](X11Connection connection) -> XWindow {
    return f.default_root_window(connection_of(connection).display);
  };
  api->intern_atoms = [f](X11Connection connection, const std::vector<std::string>& names) {
    return intern_atoms(f, connection, names);
  };
  api->get_property = [f](X11Connection connection, XWindow window, XAtom property, std::size_t max_bytes) {
    return get_property(f, connection, window, property, max_bytes);
  };
  api->query_tree = [f](X11Connection connection, XWindow window) {
    return query_tree(f, connection, window);
  };
  api->is_viewable = [f](X11Connection connection, XWindow window) {
    return is_viewable(f, connection, window);
  };
  api->input_focus = [f](X11Connection connection) { return input_focus(f, connection); };
  api->send_client_message = [f](X11Connection connection, XWindow root, XWindow window, XAtom type,
                                 std::array<long, 5> data) {
    return send_client_message(f, connection, root, window, type, data);
  };
  api->raise_window = [f](X11Connection connection, XWindow window) {
    f.raise_window(connection_of(connection).display, window);
  };
  api->set_input_focus = [f](X11Connection connection, XWindow window) {
    f.set_input_focus(connection_of(connection).display, window, RevertToParent, CurrentTime);
  };
  api->select_events = [f](X11Connection connection, XWindow window, long mask) {
    f.select_input(connection_of(connection).display, window, mask);
  };
  api->wait_for_event = [f](X11Connection connection, std::chrono::nanoseconds limit) {
    wait_for_event(f, connection, limit);
  };
  api->cut = [](X11Connection connection) { shut_down(connection_of(connection)); };
  return api;
}

}  // namespace

X11Load load_x11_api() {
  const std::string soname(LIBX11_SONAME);
  // Never closed: the functions stay in use by every later dispatch.
  void* library = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return {nullptr,
            soname + " cannot be loaded" + (why != nullptr ? std::string(": ") + why : std::string())};
  }
  Functions f;
  const char* missing = nullptr;
  auto need = [&](const char* name, auto& slot) {
    if (missing == nullptr && !resolve_x11(library, name, slot)) missing = name;
  };
  need("XInitThreads", f.init_threads);
  need("XOpenDisplay", f.open_display);
  need("XCloseDisplay", f.close_display);
  need("XConnectionNumber", f.connection_number);
  need("XDefaultRootWindow", f.default_root_window);
  need("XInternAtoms", f.intern_atoms);
  need("XGetWindowProperty", f.get_window_property);
  need("XQueryTree", f.query_tree);
  need("XGetWindowAttributes", f.get_window_attributes);
  need("XGetInputFocus", f.get_input_focus);
  need("XSendEvent", f.send_event);
  need("XRaiseWindow", f.raise_window);
  need("XSetInputFocus", f.set_input_focus);
  need("XSelectInput", f.select_input);
  need("XFlush", f.flush);
  need("XPending", f.pending);
  need("XNextEvent", f.next_event);
  need("XFree", f.free);
  need("XSetErrorHandler", f.set_error_handler);
  need("XSetIOErrorHandler", f.set_io_error_handler);
  // libX11 1.7 and later: without it a lost connection ends the whole process.
  need("XSetIOErrorExitHandler", f.set_io_error_exit_handler);
  if (missing != nullptr) return {nullptr, soname + " has no " + missing};

  // Once per process, before any other use; the display connections of several threads may be open at once.
  static std::once_flag once;
  std::call_once(once, [&f] {
    f.init_threads();
    f.set_error_handler(ignore_error);
    f.set_io_error_handler(quiet_io_error);
  });
  return {make_table(f), ""};
}

}  // namespace quillmere::typing

#else  // built without the libX11 headers

namespace quillmere::typing {

X11Load load_x11_api() { return {nullptr, "this build has no libX11 support"}; }

}  // namespace quillmere::typing

#endif
