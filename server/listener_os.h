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

inline constexpr int LISTEN_BACKLOG = 8;

// A connection thread reads, validates, logs and runs a child process for typing: a small stack is
// plenty, and the default reservation (8 MiB on Linux) would be waste with one thread per connection.
inline constexpr std::size_t CONNECTION_STACK_BYTES = 256 * 1024;
// Sanitizers grow every frame; their builds give each connection thread this much instead.
inline constexpr std::size_t SANITIZED_CONNECTION_STACK_BYTES = 1024 * 1024;

struct Listening {
  std::optional<SocketHandle> socket;  // nothing on failure
  std::string error;                   // the system's description of the failure
};

// An IPv4 socket with the platform's address option, bound to 127.0.0.1:port and listening.
Listening _open_listener(int port);

// While it lives, Ctrl+C and SIGTERM (or the platform's equivalents) no longer end the process: they
// end the wait in _accept_next. Create it on the serving thread before any connection thread exists.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct Accepted {
  // pressure: the process or the system is out of descriptors or memory for now (EMFILE, ENFILE,
  // ENOBUFS, ENOMEM); the pending connection waits in the backlog and the listener is fine.
  enum class Kind { connection, interrupted, failed, pressure };
  Kind kind = Kind::failed;
  SocketHandle socket{};
  std::optional<PeerAddress> peer;
  std::string error;  // for failed and pressure: the system's description
};

// One descriptor held back while the server runs. When accept finds the process out of descriptors,
// releasing it for a moment lets the log open its file to say so.
class DescriptorReserve {
 public:
  DescriptorReserve();  // takes one, when it can
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  void release();
  void retake();

 private:
  std::intptr_t handle_ = -1;
};

// Waits for the next connection or an interrupt.
Accepted _accept_next(SocketHandle listener, InterruptScope& interrupts);

struct ThreadStart {
  bool started = false;
  std::string error;  // when not started: the system's description of why
};

// Runs work on a new detached thread with a stack of CONNECTION_STACK_BYTES (more under sanitizers).
ThreadStart _start_detached(std::function<void()> work);

// Connects to 127.0.0.1:port, sends the request and reads until the stream ends or `enough` bytes
// have arrived. The time-out holds for the connect, the send and every read. Nothing on any socket
// error or time-out.
std::optional<std::string> _probe_exchange(int port, std::string_view request, std::size_t enough,
                                           std::chrono::milliseconds timeout);

}  // namespace quillmere::server
