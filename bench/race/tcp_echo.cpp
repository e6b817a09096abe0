// The race's floor: raw TCP ping-pong with no websocket, JSON or log. One blocking thread per
// connection reads exactly one message of the link's size and writes one reply of the ack's size.
//   tcp_echo PORT MESSAGE_BYTES REPLY_BYTES
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::size_t message_bytes = 0;
std::size_t reply_bytes = 0;

// TCP keeps no message boundaries, so a message may come in pieces: with size 64, a recv of 40
// leaves 24 to fetch at data + 40. False means end of stream or an error, even after part of a
// message.
bool read_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void* serve(void* raw) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(raw));
  std::string message(message_bytes, '\0');
  const std::string reply(reply_bytes, 'x');
  while (read_exactly(fd, message.data(), message.size())) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
    // which would end the whole process.
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
  }
  ::close(fd);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tcp_echo PORT MESSAGE_BYTES REPLY_BYTES\n");
    return 2;
  }
  message_bytes = std::strtoul(argv[2], nullptr, 10);
  reply_bytes = std::strtoul(argv[3], nullptr, 10);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::perror("tcp_echo: listen");
    return 1;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  // Nothing joins these threads, so their resources must be released when serve returns.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    pthread_t thread;
    // The descriptor travels by value inside the pointer, since the loop's fd is gone by the next
    // pass. The thread then owns it; if none starts, it is closed here.
    if (pthread_create(&thread, &attributes, serve, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd))) != 0) {
      ::close(fd);
    }
  }
}
