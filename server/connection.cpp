#include "server/connection.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/joined.h"
#include "common/json_writer.h"
#include "common/log_safe.h"
#include "common/os_name.h"
#include "common/utf8.h"
#include "server/frame_codec.h"
#include "server/front_door.h"
#include "common/build_info.h"

namespace quillmere::server {
namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) return demangled.get();
  return type.name();
}

void run_dispatch(ByteStream& stream, const dispatch::Dispatch& dispatch, const Json& settings,
                  const send::SendServices& services) {
  if (dispatch.dryRun) {
    services.log.log(common::concatenated({"dry-run: would type ", dispatch.symbol, " into ", dispatch.target,
                                           " (channel ", dispatch.channel, ")"}));
    _send_frame(stream, _dry_run_ack(dispatch));
    return;
  }
  // A click whose page has gone while it waited for its turn is not typed.
  const send::SendResult result =
      send::send_symbol(dispatch, settings, services, [&stream] { return !peer_has_left(stream); });
  services.log.log("typed " + dispatch.symbol + " -> " + dispatch.target + " (channel " + dispatch.channel +
                   ", " + result.method + ", " + std::to_string(result.ms) + " ms) " +
                   (result.ok ? std::string("OK") : "FAILED (" + result.error + ")"));
  _send_frame(stream, _performed_ack(dispatch, result));
}

}  // namespace

std::string _hello_message() {
  Json targets = Json::array();
  for (const auto target : dispatch::BROKER_TARGETS) targets.push_back(target);
  Json capabilities = Json::array();
  for (const auto capability : CONNECTOR_CAPABILITIES) capabilities.push_back(capability);
  Json hello = Json::object();
  hello["type"] = "hello";
  hello["version"] = common::VERSION;
  hello["targets"] = std::move(targets);
  hello["capabilities"] = std::move(capabilities);
  hello["os"] = common::os_name();
  hello["packaged"] = common::IS_FROZEN;
  return common::to_json_line(hello);
}

std::string _dry_run_ack(const dispatch::Dispatch& dispatch) {
  // Written out rather than built as an object: it is on the path of every dry run.
  constexpr std::string_view head = R"({"type": "ack", "symbol": )";
  constexpr std::string_view tail = R"(, "dryRun": true})";
  std::string ack;
  ack.reserve(head.size() + dispatch.symbol.size() + 2 + tail.size());
  ack += head;
  common::append_json_string(ack, dispatch.symbol);
  ack += tail;
  return ack;
}

std::string _performed_ack(const dispatch::Dispatch& dispatch, const send::SendResult& result) {
  Json ack = Json::object();
  ack["type"] = "ack";
  ack["symbol"] = dispatch.symbol;
  ack["ok"] = result.ok;
  ack["ms"] = result.ms;
  ack["method"] = result.method;
  if (!result.ok) ack["error"] = result.error.empty() ? std::string("typing_failed") : result.error;
  return common::to_json_line(ack);
}

std::string _describe_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return type_name(typeid(error)) + ": " + error.what();
  } catch (...) {
    return "unknown exception: no description";
  }
}

void _serve_connection(ByteStream& stream, const std::string& peer, const Json& settings,
                       const send::SendServices& services, const std::function<void()>& head_read) {
  const auto origin = _front_door(stream, peer, services.log, head_read);
  if (!origin) return;

  _send_frame(stream, _hello_message());
  services.log.log("client connected: " + peer + " (origin " + common::log_safe(*origin) + ")");

  for (;;) {
    const auto frame = recv_frame(stream);
    if (!frame) return;
    if (frame->opcode == OPCODE_CLOSE) {
      _send_frame(stream, {}, OPCODE_CLOSE);
      return;
    }
    if (frame->opcode != OPCODE_TEXT) continue;
    // Nearly every message is valid UTF-8 already: then it is read where it lies, without a copy.
    const auto check = common::is_valid_utf8(frame->payload)
                           ? dispatch::check_dispatch(frame->payload)
                           : dispatch::check_dispatch(common::utf8_with_replacement(frame->payload));
    if (!check.dispatch) {
      // Still no reply to the page; the line tells the user why nothing was typed.
      services.log.log("ignored message from " + peer + ": " + check.refusal);
      continue;
    }
    run_dispatch(stream, *check.dispatch, settings, services);
  }
}

void _handle_client(SocketHandle connection, const std::optional<PeerAddress>& address, const Json& settings,
                    const send::SendServices& services, const std::function<void()>& head_read) {
  std::string peer = "?";
  try {
    peer = common::log_safe(peer_text(address));
    SocketStream stream(connection);
    _serve_connection(stream, peer, settings, services, head_read);
  } catch (...) {
    try {
      services.log.log(std::string(CRASH_LINE_START) +
                       common::log_safe(_describe_failure(std::current_exception()), common::LOG_DETAIL_MAX));
    } catch (...) {
      // Nothing left to report through; the connection still ends below.
    }
  }
  if (head_read) head_read();  // before the close: a listed socket must never be closed under the list
  socket_close(connection);
  try {
    services.log.log("client disconnected: " + peer);
  } catch (...) {
    // A thread must not end with an escaped exception: that would end the whole process.
  }
}

}  // namespace quillmere::server
