#include "das/das_channel.h"

#include <algorithm>
#include <memory>

#include "common/json_member.h"
#include "common/whole_number.h"
#include "das/das_channel_internal.h"
#include "das/das_name_lookup.h"
#include "dispatch/validation.h"

namespace quillmere::das {
namespace {

constexpr std::string_view kDefaultHost = "127.0.0.1";
constexpr long long kDefaultPort = 9910;
constexpr long long kDefaultTimeoutMs = 1000;
constexpr std::string_view kDefaultMontage = "Montage1";

constexpr std::string_view kRefusedMontage = "montage must be 1-32 chars of letters/digits/space/_/-";
constexpr std::string_view kRefusedControl = "control characters in montage";
constexpr std::string_view kRefusedSymbol = "bad symbol";

const Json* das_cmd_member(const Json& settings, std::string_view name) {
  const Json* das_cmd = common::json_member(settings, "das_cmd");
  return das_cmd == nullptr ? nullptr : common::json_member(*das_cmd, name);
}

// Missing, null, false, a zero number or an empty text: the values that leave a setting at its default.
bool unset(const Json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_number()) return value->get<double>() == 0.0;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  return false;
}

long long whole_number_or(const Json* value, long long fallback) {
  if (unset(value)) return fallback;
  return common::read_whole_number(*value).value_or(fallback);
}

// The montage as the enabled test reads it: empty for the unset values, a text as it is, a number or
// true in its JSON form (so a whole number reads as its decimal digits). An array or an object would
// begin with a bracket, which the montage rule refuses: it reads as "[" without being written out,
// which would recurse once per level of a value of any depth on the connection's small stack.
std::string montage_as_text(const Json* value) {
  if (unset(value)) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_array() || value->is_object()) return value->empty() ? "" : "[";
  return value->dump();
}

}  // namespace

bool montage_valid(std::string_view montage) {
  if (montage.empty() || montage.size() > 32) return false;
  return std::all_of(montage.begin(), montage.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ' ' || c == '-';
  });
}

bool das_cmd_enabled(const Json& settings) {
  const Json* das_cmd = common::json_member(settings, "das_cmd");
  if (das_cmd == nullptr || !das_cmd->is_object() || das_cmd->empty()) return false;
  const Json* enabled = common::json_member(*das_cmd, "enabled");
  if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) return false;
  return montage_valid(montage_as_text(common::json_member(*das_cmd, "montage")));
}

std::string das_cmd_line(const Json& montage, std::string_view symbol) {
  if (!montage.is_string() || !montage_valid(montage.get_ref<const std::string&>())) {
    throw DasCommandRefused(std::string(kRefusedMontage));
  }
  const std::string& text = montage.get_ref<const std::string&>();
  // Kept apart from the pattern on purpose: nothing may end the line early, whatever the pattern allows.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw DasCommandRefused(std::string(kRefusedControl));
  }
  std::optional<std::string> normalized = dispatch::normalize_symbol(symbol);
  if (!normalized || normalized->empty()) throw DasCommandRefused(std::string(kRefusedSymbol));
  return "SCRIPT " + text + " SYMBOL " + *normalized;
}

DasSettings _das_settings(const Json& settings) {
  DasSettings read;
  const Json* host = das_cmd_member(settings, "host");
  // A host that is not a text names nothing to connect to; it falls back like a missing one.
  read.host = (!unset(host) && host->is_string()) ? host->get<std::string>() : std::string(kDefaultHost);
  read.port = whole_number_or(das_cmd_member(settings, "port"), kDefaultPort);
  long long timeout_ms = whole_number_or(das_cmd_member(settings, "timeout_ms"), kDefaultTimeoutMs);
  read.timeout_s = std::clamp(static_cast<double>(timeout_ms) / 1000.0, 0.05, 5.0);
  return read;
}

DasSocketOps native_das_socket_ops() {
  // One lookup state for the channel's whole life: a lookup whose time ran out in one attempt is waited
  // for again by the next attempt or send, not started anew.
  auto names = std::make_shared<DasNameLookup>(_das_resolve_name);
  return {[names](const std::string& host, int port, double timeout_s) {
            return _das_connect(host, port, timeout_s, *names);
          },
          _das_write_all, _das_peer_open, _das_close};
}

DasChannel::~DasChannel() { forget_connection(); }

std::optional<std::pair<std::string, int>> DasChannel::cached_key() {
  const std::lock_guard<std::mutex> held(DAS_STATE.lock);
  return DAS_STATE.key;
}

void DasChannel::forget_connection() {
  if (DAS_STATE.sock) ops_.close(*DAS_STATE.sock);
  DAS_STATE.sock.reset();
  DAS_STATE.key.reset();
}

// Opens a connection for the key and caches it; false when no connection could be opened.
bool DasChannel::open_and_cache(const Key& key, double timeout_s) {
  std::optional<DasSocket> opened = ops_.connect(key.first, key.second, timeout_s);
  if (!opened) return false;
  DAS_STATE.key = key;
  DAS_STATE.sock = opened;
  return true;
}

// One attempt: the cached connection when there is one, else a new one; then the whole payload.
bool DasChannel::attempt(const Key& key, double timeout_s, std::string_view payload) {
  if (!DAS_STATE.sock && !open_and_cache(key, timeout_s)) return false;
  return ops_.write_all(*DAS_STATE.sock, payload);
}

DasSendResult DasChannel::das_cmd_send(std::string_view symbol, const Json& settings, settings::Log& log) {
  try {
    const DasSettings where = _das_settings(settings);
    const Json* montage = das_cmd_member(settings, "montage");
    std::string line;
    try {
      line = das_cmd_line(montage != nullptr ? *montage : Json(kDefaultMontage), symbol);
    } catch (const DasCommandRefused& refused) {
      log.log(std::string("DAS command channel refused to build a command: ") + refused.what());
      return {false, "das_cmd_bad_config", 0};
    }
    // No port outside the TCP range can be reached; no socket is opened for one.
    if (where.port < 1 || where.port > 65535) return {false, "das_cmd_unreachable", 0};
    const Key key{where.host, static_cast<int>(where.port)};

    const auto start = clock_.now();
    const std::string payload = line + "\r\n";

    const std::lock_guard<std::mutex> held(DAS_STATE.lock);
    if (DAS_STATE.key != key) {
      forget_connection();
    } else if (DAS_STATE.sock && !ops_.peer_open(*DAS_STATE.sock)) {
      // DAS closed or reset this connection since the last send (it was restarted, say). The system would
      // still take the first write and the line would be lost, so it is replaced now, within this attempt.
      forget_connection();
    }
    bool written = attempt(key, where.timeout_s, payload);
    if (!written) {
      forget_connection();
      written = attempt(key, where.timeout_s, payload);
    }
    if (!written) return {false, "das_cmd_unreachable", 0};
    return {true, "", common::whole_ms_between(start, clock_.now())};
  } catch (...) {
    // Settings and sockets report through results; what is left is running out of memory and the like.
    return {false, "das_cmd_unreachable", 0};
  }
}

}  // namespace quillmere::das
