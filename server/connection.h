#pragma once
// One connection from the front door to its end: hello, then one link message at a time, each
// validated, typed (or dry-run) and acknowledged before the next frame is read.
#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "dispatch/validation.h"
#include "send/send.h"
#include "server/byte_stream.h"
#include "server/socket_io.h"

namespace quillmere::server {

inline constexpr std::array<std::string_view, 6> CONNECTOR_CAPABILITIES = {
    "exchange_in_dispatch", "ack_ms",      "das_cmd_channel", "macos_cgevent",
    "windows_focus_check",  "return_focus"};

// The hello message, in the single-line JSON form.
std::string _hello_message();

// The ack of a dry run, and the ack of a performed dispatch built from its result.
std::string _dry_run_ack(const dispatch::Dispatch& dispatch);
std::string _performed_ack(const dispatch::Dispatch& dispatch, const send::SendResult& result);

// "<kind>: <what>" for the crash line of a connection.
std::string _describe_failure(const std::exception_ptr& failure);

// The connection after accept, on its own thread: owns the socket and closes it, once, at the end.
// `head_read`, when given, is called once the request head has come, and in any case before the socket
// is closed (the listener's list of connections that have sent no request).
void _handle_client(SocketHandle connection, const std::optional<PeerAddress>& address, const Json& settings,
                    const send::SendServices& services, const std::function<void()>& head_read = {});

// The part of a connection that runs on its stream: front door, hello, frame loop. Returns when the
// connection is refused or ends; failures other than socket ones escape to the caller.
void _serve_connection(ByteStream& stream, const std::string& peer, const Json& settings,
                       const send::SendServices& services, const std::function<void()>& head_read = {});

}  // namespace quillmere::server
