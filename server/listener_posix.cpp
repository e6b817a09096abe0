#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>

#include "common/system_error.h"
#include "server/listener_os.h"

namespace quillmere::server {
namespace {

using common::system_error_text;

// A signal handler can only report through a static. Set by Ctrl+C or SIGTERM while serve runs and
// taken back by the accept wait that reports it.
std::atomic<bool> interrupt_received{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void on_interrupt(int) { interrupt_received.store(true); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t STACK_BYTES = SANITIZED_CONNECTION_STACK_BYTES;
#else
constexpr std::size_t STACK_BYTES = CONNECTION_STACK_BYTES;
#endif

void set_close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void suppress_sigpipe([[maybe_unused]] int fd) {
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

// Child processes started for typing must not inherit sockets: they would keep a closed connection
// open for as long as they run.
int new_tcp_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) {
    set_close_on_exec(fd);
    suppress_sigpipe(fd);
  }
  return fd;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Errors of one pending connection that Linux reports through accept; they are not the listener's.
bool retry_accept(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
#if defined(ENONET)
    case ENONET:
#endif
      return true;
    default:
      return false;
  }
}

// Errors that say the process or the system has run out of descriptors or buffers for the moment: they
// pass as connections close, so the server waits instead of ending.
bool pressure_error(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void* run_detached(void* raw) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(raw));
  try {
    (*work)();
  } catch (...) {
    // The connection handler catches everything itself; an escape here must not end the process.
  }
  return nullptr;
}

}  // namespace

struct InterruptScope::State {
  struct sigaction old_int {};
  struct sigaction old_term {};
  sigset_t old_mask{};
  sigset_t wait_mask{};  // the mask during the wait: the old one with the two signals let through
};

InterruptScope::InterruptScope() : state_(std::make_unique<State>()) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  // Blocked everywhere except inside the accept wait; threads started from here inherit the block,
  // so the signal always lands in the wait.
  pthread_sigmask(SIG_BLOCK, &interrupts, &state_->old_mask);
  state_->wait_mask = state_->old_mask;
  sigdelset(&state_->wait_mask, SIGINT);
  sigdelset(&state_->wait_mask, SIGTERM);

  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &state_->old_int);
  sigaction(SIGTERM, &action, &state_->old_term);
}

InterruptScope::~InterruptScope() {
  pthread_sigmask(SIG_SETMASK, &state_->old_mask, nullptr);
  sigaction(SIGINT, &state_->old_int, nullptr);
  sigaction(SIGTERM, &state_->old_term, nullptr);
}

Listening _open_listener(int port) {
  if (port < 0 || port > 65535) return {std::nullopt, "port must be 0-65535"};
  const int fd = new_tcp_socket();
  if (fd < 0) return {std::nullopt, system_error_text(errno)};

  const auto fail = [fd] {
    const int error = errno;
    ::close(fd);
    return Listening{std::nullopt, system_error_text(error)};
  };
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail();
  const sockaddr_in address = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
  if (::listen(fd, LISTEN_BACKLOG) != 0) return fail();
  // Non-blocking, so that a connection that vanishes between the wait and accept cannot hold the
  // loop in accept with interrupts blocked.
  set_blocking(fd, false);
  return {fd, {}};
}

Accepted _accept_next(SocketHandle listener, InterruptScope& interrupts) {
  for (;;) {
    if (interrupt_received.exchange(false)) return {Accepted::Kind::interrupted, {}, std::nullopt, {}};

#if defined(__linux__)
    pollfd entry{static_cast<int>(listener), POLLIN, 0};
    const int ready = ::ppoll(&entry, 1, nullptr, &interrupts.state().wait_mask);
#else
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<int>(listener), &readable);
    const int ready =
        ::pselect(static_cast<int>(listener) + 1, &readable, nullptr, nullptr, nullptr, &interrupts.state().wait_mask);
#endif
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {Accepted::Kind::failed, {}, std::nullopt, system_error_text(errno)};
    }

    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = ::accept(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (fd < 0) {
      if (retry_accept(errno)) continue;
      if (pressure_error(errno)) return {Accepted::Kind::pressure, {}, std::nullopt, system_error_text(errno)};
      return {Accepted::Kind::failed, {}, std::nullopt, system_error_text(errno)};
    }
    set_close_on_exec(fd);
    set_blocking(fd, true);  // BSD systems hand down the listener's O_NONBLOCK
    suppress_sigpipe(fd);
    // One write per frame: with Nagle, the hello right behind the 101 would wait for an ACK.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::optional<PeerAddress> peer;
    if (length >= sizeof(sockaddr_in) && address.sin_family == AF_INET) {
      char host[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host) != nullptr) {
        peer = PeerAddress{host, ntohs(address.sin_port)};
      }
    }
    return {Accepted::Kind::connection, fd, std::move(peer), {}};
  }
}

DescriptorReserve::DescriptorReserve() { retake(); }

DescriptorReserve::~DescriptorReserve() { release(); }

void DescriptorReserve::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

void DescriptorReserve::retake() {
  if (handle_ < 0) handle_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

ThreadStart _start_detached(std::function<void()> work) {
  auto task = std::make_unique<std::function<void()>>(std::move(work));
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return {false, system_error_text(error)};
  const std::size_t stack = std::max<std::size_t>(STACK_BYTES, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  pthread_attr_setstacksize(&attributes, stack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int result = pthread_create(&thread, &attributes, run_detached, task.get());
  pthread_attr_destroy(&attributes);
  if (result != 0) return {false, system_error_text(result)};
  task.release();  // now owned by the thread
  return {true, {}};
}

std::optional<std::string> _probe_exchange(int port, std::string_view request, std::size_t enough,
                                           std::chrono::milliseconds timeout) {
  if (port < 0 || port > 65535) return std::nullopt;
  const int fd = new_tcp_socket();
  if (fd < 0) return std::nullopt;
  set_blocking(fd, false);

  const auto exchange = [&]() -> std::optional<std::string> {
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
      if (!wait_for(fd, POLLOUT, timeout)) return std::nullopt;
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
    }

    std::size_t sent = 0;
    while (sent < request.size()) {
#if defined(MSG_NOSIGNAL)
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
#else
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, 0);
#endif
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(fd, POLLOUT, timeout)) return std::nullopt;
      } else if (errno != EINTR) {
        return std::nullopt;
      }
    }

    std::string reply;
    while (reply.size() < enough) {
      if (!wait_for(fd, POLLIN, timeout)) return std::nullopt;
      char chunk[1024];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n == 0) break;
      if (n > 0) {
        reply.append(chunk, static_cast<std::size_t>(n));
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return std::nullopt;
      }
    }
    return reply;
  };
  auto reply = exchange();
  ::close(fd);
  return reply;
}

}  // namespace quillmere::server
