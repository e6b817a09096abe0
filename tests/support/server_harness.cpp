/*
 * Runs the server's connection handler, or its whole serve loop, on a background thread inside the
 * test process and reads the log that results. Both harnesses start their thread as the last
 * member to be set up and join it before the settings and parts go away, because the thread works
 * on those members through this. The log helpers split the file under the test's home into
 * messages, and a test can poll them to learn that connections have ended.
 */
#include "support/server_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "server/connection.h"
#include "settings/settings.h"

namespace quillmere::testing_support {

OneConnectionServer::OneConnectionServer() : OneConnectionServer(settings::DEFAULT_CONFIG()) {}

OneConnectionServer::OneConnectionServer(Json settings) : settings_(std::move(settings)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the system picks a free one; getsockname then writes
  // the chosen port back into address.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The socket is already listening here, so a client may connect before the thread reaches
  // accept4; it waits in the backlog.
  thread_ = std::thread([this] {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    const int connection =
        ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (connection < 0) return;  // the harness was torn down before a client came
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    server::_handle_client(connection, server::PeerAddress{host, ntohs(peer.sin_port)}, settings_,
                           parts_.services);
  });
}

// The socket is closed only after the join, so its number cannot be reused while accept4 may still
// be waiting on it.
OneConnectionServer::~OneConnectionServer() {
  ::shutdown(listener_, SHUT_RDWR);  // wakes an accept that is still waiting
  wait_handler();
  ::close(listener_);
}

void OneConnectionServer::wait_handler() {
  if (thread_.joinable()) thread_.join();
}

ServeThread::ServeThread(int port) : ServeThread(port, settings::DEFAULT_CONFIG()) {}

ServeThread::ServeThread(int port, Json settings) : settings_(std::move(settings)) {
  thread_ = std::thread([this, port] {
    server::ServeOutcome outcome = server::serve(port, settings_, parts_.paths, parts_.services, [this] {
      const std::lock_guard<std::mutex> hold(lock_);
      ready_ = true;
      ++ready_calls_;
      changed_.notify_all();
    });
    const std::lock_guard<std::mutex> hold(lock_);
    outcome_ = std::move(outcome);
    ended_ = true;
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> hold(lock_);
  // Returning without ready is possible: serve may have ended, or ten seconds may have passed.
  changed_.wait_for(hold, std::chrono::seconds(10), [this] { return ready_ || ended_; });
}

ServeThread::~ServeThread() {
  if (thread_.joinable()) stop();
}

server::ServeOutcome ServeThread::stop(int signal_number) {
  bool running = false;
  {
    // The lock is released before the join below, since the serving thread needs it to store its
    // outcome; holding it would deadlock.
    const std::lock_guard<std::mutex> hold(lock_);
    running = ready_ && !ended_;
  }
  // The signal goes to the serving thread itself, not to whichever thread of the test process the
  // system would choose.
  if (running && thread_.joinable()) ::pthread_kill(thread_.native_handle(), signal_number);
  return wait_end();
}

server::ServeOutcome ServeThread::wait_end() {
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

std::vector<std::string> log_messages(const TempHome& home) {
  std::vector<std::string> messages;
  std::istringstream lines(home.read_log());
  std::string line;
  // "YYYY-MM-DD HH:MM:SS " before every message. A message may span lines (the crash line does);
  // continuation lines are joined back with a line break.
  while (std::getline(lines, line)) {
    // The date fills 0 to 9 and the time 11 to 18, so the message starts at 20; the size test
    // comes first to keep the indexing in range.
    const bool stamped = line.size() >= 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                         line[13] == ':' && line[16] == ':' && line[19] == ' ';
    // An unstamped first line starts a message of its own, as there is none to join it to.
    if (stamped || messages.empty()) {
      messages.push_back(stamped ? line.substr(20) : line);
    } else {
      messages.back() += "\n" + line;
    }
  }
  return messages;
}

bool wait_for_disconnects(const TempHome& home, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto messages = log_messages(home);
    const auto seen =
        static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
          return m.rfind("client disconnected: ", 0) == 0;
        }));
    if (seen >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quillmere::testing_support
