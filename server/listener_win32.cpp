#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>

#include "common/system_error.h"
#include "server/listener_os.h"

namespace quillmere::server {
namespace {

// The console control handler runs on a thread of its own and can only report through a static: the
// event of the InterruptScope that is alive, or nothing.
std::atomic<HANDLE> interrupt_event{nullptr};

BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // closing the window: the process ends
  HANDLE event = interrupt_event.load();
  if (event == nullptr) return FALSE;
  SetEvent(event);
  return TRUE;
}

using common::system_error_text;

SOCKET native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

void set_blocking(SOCKET socket_handle, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  ::ioctlsocket(socket_handle, FIONBIO, &non_blocking);
}

// Sockets are inheritable handles on Windows; a child process must not keep a connection open.
void not_inherited(SOCKET socket_handle) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket_handle), HANDLE_FLAG_INHERIT, 0);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits until the socket is ready for `writing` (or reading) or the time-out passes.
bool wait_for(SOCKET socket_handle, bool writing, std::chrono::milliseconds timeout) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket_handle, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket_handle, &failed);
  timeval wait{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
  const int count = ::select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, &wait);
  return count > 0 && FD_ISSET(socket_handle, &ready);
}

DWORD WINAPI run_detached(LPVOID raw) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
  try {
    (*work)();
  } catch (...) {
    // The connection handler catches everything itself; an escape here must not end the process.
  }
  return 0;
}

class SocketEvent {
 public:
  SocketEvent() : event_(WSACreateEvent()) {}
  ~SocketEvent() {
    if (event_ != WSA_INVALID_EVENT) WSACloseEvent(event_);
  }
  SocketEvent(const SocketEvent&) = delete;
  SocketEvent& operator=(const SocketEvent&) = delete;
  WSAEVENT get() const { return event_; }

 private:
  WSAEVENT event_;
};

}  // namespace

struct InterruptScope::State {
  HANDLE event = nullptr;
};

InterruptScope::InterruptScope() : state_(std::make_unique<State>()) {
  state_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  interrupt_event.store(state_->event);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptScope::~InterruptScope() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  interrupt_event.store(nullptr);
  if (state_->event != nullptr) CloseHandle(state_->event);
}

Listening _open_listener(int port) {
  if (port < 0 || port > 65535) return {std::nullopt, "port must be 0-65535"};
  const SOCKET socket_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_handle == INVALID_SOCKET) return {std::nullopt, system_error_text(WSAGetLastError())};
  not_inherited(socket_handle);

  const auto fail = [socket_handle] {
    const int error = WSAGetLastError();
    ::closesocket(socket_handle);
    return Listening{std::nullopt, system_error_text(error)};
  };
  // Exclusive: on Windows SO_REUSEADDR would let another program bind the same port beside us.
  BOOL one = TRUE;
  if (::setsockopt(socket_handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one) !=
      0) {
    return fail();
  }
  const sockaddr_in address = loopback(port);
  if (::bind(socket_handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
  if (::listen(socket_handle, LISTEN_BACKLOG) != 0) return fail();
  return {static_cast<SocketHandle>(socket_handle), {}};
}

Accepted _accept_next(SocketHandle listener, InterruptScope& interrupts) {
  const SOCKET listening = native(listener);
  SocketEvent incoming;
  // Also makes the listener non-blocking: a connection that vanishes before accept cannot hold it.
  if (incoming.get() == WSA_INVALID_EVENT || WSAEventSelect(listening, incoming.get(), FD_ACCEPT) != 0) {
    return {Accepted::Kind::failed, {}, std::nullopt, system_error_text(WSAGetLastError())};
  }
  HANDLE interrupt = interrupts.state().event;
  for (;;) {
    if (WaitForSingleObject(interrupt, 0) == WAIT_OBJECT_0) {
      ResetEvent(interrupt);
      return {Accepted::Kind::interrupted, {}, std::nullopt, {}};
    }
    sockaddr_in address{};
    int length = sizeof address;
    const SOCKET connection = ::accept(listening, reinterpret_cast<sockaddr*>(&address), &length);
    if (connection == INVALID_SOCKET) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        HANDLE waits[2] = {incoming.get(), interrupt};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_FAILED) {
          return {Accepted::Kind::failed, {}, std::nullopt, system_error_text(static_cast<int>(GetLastError()))};
        }
        WSAResetEvent(incoming.get());
        continue;
      }
      if (error == WSAECONNRESET || error == WSAEINTR) continue;  // that one connection's trouble
      // Out of sockets or buffers: the open connections must end first; the server waits and goes on.
      if (error == WSAEMFILE || error == WSAENOBUFS) {
        return {Accepted::Kind::pressure, {}, std::nullopt, system_error_text(error)};
      }
      return {Accepted::Kind::failed, {}, std::nullopt, system_error_text(error)};
    }
    // An accepted socket inherits the listener's event selection and non-blocking mode.
    WSAEventSelect(connection, nullptr, 0);
    set_blocking(connection, true);
    not_inherited(connection);
    // One write per frame: with Nagle, the hello right behind the 101 would wait for an ACK.
    BOOL no_delay = TRUE;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);

    std::optional<PeerAddress> peer;
    if (length >= static_cast<int>(sizeof(sockaddr_in)) && address.sin_family == AF_INET) {
      char host[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host) != nullptr) {
        peer = PeerAddress{host, ntohs(address.sin_port)};
      }
    }
    return {Accepted::Kind::connection, static_cast<SocketHandle>(connection), std::move(peer), {}};
  }
}

// Windows has no per-process descriptor limit that a held-back handle could get around: nothing to keep.
DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;
void DescriptorReserve::release() {}
void DescriptorReserve::retake() {}

ThreadStart _start_detached(std::function<void()> work) {
  auto task = std::make_unique<std::function<void()>>(std::move(work));
  HANDLE thread = CreateThread(nullptr, CONNECTION_STACK_BYTES, run_detached, task.get(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return {false, common::system_error_text(static_cast<int>(GetLastError()))};
  task.release();  // now owned by the thread
  CloseHandle(thread);
  return {true, {}};
}

std::optional<std::string> _probe_exchange(int port, std::string_view request, std::size_t enough,
                                           std::chrono::milliseconds timeout) {
  if (port < 0 || port > 65535) return std::nullopt;
  const SOCKET socket_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_handle == INVALID_SOCKET) return std::nullopt;
  not_inherited(socket_handle);
  set_blocking(socket_handle, false);

  const auto exchange = [&]() -> std::optional<std::string> {
    const sockaddr_in address = loopback(port);
    if (::connect(socket_handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
      if (!wait_for(socket_handle, true, timeout)) return std::nullopt;
      int error = 0;
      int length = sizeof error;
      if (::getsockopt(socket_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
          error != 0) {
        return std::nullopt;
      }
    }
    while (!request.empty()) {
      const int sent = ::send(socket_handle, request.data(), static_cast<int>(request.size()), 0);
      if (sent != SOCKET_ERROR) {
        request.remove_prefix(static_cast<std::size_t>(sent));
      } else if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(socket_handle, true, timeout)) {
        return std::nullopt;
      }
    }
    std::string reply;
    while (reply.size() < enough) {
      if (!wait_for(socket_handle, false, timeout)) return std::nullopt;
      char chunk[1024];
      const int got = ::recv(socket_handle, chunk, sizeof chunk, 0);
      if (got == 0) break;
      if (got > 0) {
        reply.append(chunk, static_cast<std::size_t>(got));
      } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
        return std::nullopt;
      }
    }
    return reply;
  };
  auto reply = exchange();
  ::closesocket(socket_handle);
  return reply;
}

}  // namespace quillmere::server
