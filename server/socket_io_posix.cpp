/*
 * Implements the blocking connection calls on POSIX sockets, turning system results into the
 * header's simpler answers. Receives, sends and polls that a signal interrupts are repeated, so a
 * signal is not mistaken for the end of a connection. No state is kept here: the handle is the
 * descriptor itself, and the caller decides when to close it.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "server/socket_io.h"

namespace quillmere::server {
namespace {

#if defined(MSG_NOSIGNAL)
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;  // where MSG_NOSIGNAL is missing, the listener sets SO_NOSIGPIPE instead
#endif

#if defined(POLLRDHUP)
constexpr short PEER_SHUT_DOWN = POLLRDHUP;  // the end of the stream, also behind bytes not yet read
#else
constexpr short PEER_SHUT_DOWN = 0;
#endif

int fd(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace

// A max of 0 also returns 0, which a caller cannot tell from the end of the stream.
std::size_t socket_recv(SocketHandle socket, char* dst, std::size_t max) {
  for (;;) {
    const ssize_t got = ::recv(fd(socket), dst, max, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

std::optional<std::uint8_t> socket_peek_byte(SocketHandle socket) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::recv(fd(socket), &byte, 1, MSG_PEEK);
    if (got == 1) return byte;
    if (got == 0 || errno != EINTR) return std::nullopt;
  }
}

std::string socket_peek_waiting(SocketHandle socket, std::size_t max) {
  std::string bytes(max, '\0');
  ssize_t got = -1;
  do {
    got = ::recv(fd(socket), bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  // The end of the stream, an error and a quiet connection all give an empty string.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

bool socket_send_all(SocketHandle socket, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // After a partial send of 1000 out of 1500 bytes, the next round starts at offset 1000 with
    // 500 left.
    const ssize_t n = ::send(fd(socket), bytes.data() + sent, bytes.size() - sent, SEND_FLAGS);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool socket_peer_closed(SocketHandle socket) {
  pollfd entry{fd(socket), static_cast<short>(POLLIN | PEER_SHUT_DOWN), 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // Where POLLRDHUP exists, a peer that has only finished sending counts as closed too.
  if ((entry.revents & (POLLHUP | POLLERR | PEER_SHUT_DOWN)) != 0) return true;
  // Readable: bytes, or the end of the stream; a peek that finds nothing tells the two apart.
  unsigned char byte = 0;
  const ssize_t got = ::recv(fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got >= 0) return got == 0;
  // No byte after all, or a signal: the connection still counts as open.
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void socket_close(SocketHandle socket) { ::close(fd(socket)); }

void socket_shed(SocketHandle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

}  // namespace quillmere::server
