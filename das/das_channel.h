#pragma once
// The persistent TCP channel to DAS Trader's command port: one fixed-form line per dispatch.
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/json.h"
#include "das/das_socket.h"
#include "settings/log.h"

namespace quillmere::das {

// ^[A-Za-z0-9_ -]{1,32}$ over the whole text.
bool montage_valid(std::string_view montage);

// The refusal of das_cmd_line; its message is one of the three refusal texts.
class DasCommandRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct DasSendResult {
  bool ok = false;
  std::string reason;  // empty when ok
  long long ms = 0;
};

bool das_cmd_enabled(const Json& settings);

// "SCRIPT <montage> SYMBOL <symbol>" without its line ending; throws DasCommandRefused.
std::string das_cmd_line(const Json& montage, std::string_view symbol);

// The socket calls of one send, so tests can count them or make them fail around the real ones.
struct DasSocketOps {
  std::function<std::optional<DasSocket>(const std::string& host, int port, double timeout_s)> connect;
  std::function<bool(DasSocket, std::string_view)> write_all;
  std::function<bool(DasSocket)> peer_open;
  std::function<void(DasSocket)> close;
};

// The socket calls of this system.
DasSocketOps native_das_socket_ops();

// The channel to DAS Trader, one per program: it keeps the open connection between dispatches and
// sends one line at a time.
class DasChannel {
 public:
  DasChannel(DasSocketOps ops, const common::Clock& clock) : ops_(std::move(ops)), clock_(clock) {}
  ~DasChannel();
  DasChannel(const DasChannel&) = delete;
  DasChannel& operator=(const DasChannel&) = delete;

  // Sends the command line for the symbol; never throws.
  DasSendResult das_cmd_send(std::string_view symbol, const Json& settings, settings::Log& log);

  // The (host, port) the cached connection was opened for, or nothing when none is cached.
  std::optional<std::pair<std::string, int>> cached_key();

 private:
  using Key = std::pair<std::string, int>;

  void forget_connection();
  bool open_and_cache(const Key& key, double timeout_s);
  bool attempt(const Key& key, double timeout_s, std::string_view payload);

  const DasSocketOps ops_;
  const common::Clock& clock_;
  // The connection state: the lock is held for a whole send, so sends go out one at a time and never
  // see a half-replaced state; key and sock are set and cleared together.
  struct DasState {
    std::mutex lock;
    std::optional<Key> key;
    std::optional<DasSocket> sock;
  } DAS_STATE;
};

}  // namespace quillmere::das
