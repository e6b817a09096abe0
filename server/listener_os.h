#pragma once
// What the listener needs from the operating system. listener_posix.cpp implements it for POSIX
// systems; a Windows port adds listener_win32.cpp with the same declarations.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/socket_io.h"

namespace quillmere::server {

inline constexpr int _LISTEN_BACKLOG = 8;

// A connection thread reads, validates, logs and runs a child process for typing: a small stack is
// plenty, and the default reservation (8 MiB on Linux) would be waste with one thread per connection.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t _CONNECTION_STACK_BYTES = 1024 * 1024;  // sanitizers grow every frame
#else
inline constexpr std::size_t _CONNECTION_STACK_BYTES = 256 * 1024;
#endif

struct _Listening {
  std::optional<SocketHandle> socket;  // nothing on failure
  std::string error;                   // the system's description of the failure
};

// An IPv4 socket with the platform's address option, bound to 127.0.0.1:port and listening.
_Listening _open_listener(int port);

// While it lives, Ctrl+C and SIGTERM (or the platform's equivalents) no longer end the process: they
// end the wait in _accept_next. Create it on the serving thread before any connection thread exists.
class _InterruptScope {
 public:
  _InterruptScope();
  ~_InterruptScope();
  _InterruptScope(const _InterruptScope&) = delete;
  _InterruptScope& operator=(const _InterruptScope&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct _Accepted {
  enum class Kind { connection, interrupted, failed };
  Kind kind = Kind::failed;
  SocketHandle socket{};
  std::optional<PeerAddress> peer;
  std::string error;  // for failed: the system's description
};

// Waits for the next connection or an interrupt.
_Accepted _accept_next(SocketHandle listener, _InterruptScope& interrupts);

// Runs work on a new detached thread with a stack of _CONNECTION_STACK_BYTES; false when no thread
// could be started.
bool _start_detached(std::function<void()> work);

// Connects to 127.0.0.1:port, sends the request and reads until the stream ends or `enough` bytes
// have arrived. The time-out holds for the connect, the send and every read. Nothing on any socket
// error or time-out.
std::optional<std::string> _probe_exchange(int port, std::string_view request, std::size_t enough,
                                           std::chrono::milliseconds timeout);

}  // namespace quillmere::server
