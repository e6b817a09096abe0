#pragma once
// Websocket client pieces for tests: frames as a client writes them, the opening handshake, reading
// the server's frames off a TcpClient, and a real client (Debian's python3-websockets) driven from C++.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tcp_client.h"

namespace quillmere::testing_support {

inline constexpr std::string_view SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ==";  // RFC 6455 §1.3
inline constexpr std::string_view SAMPLE_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// A frame with FIN set, the shortest length form, and a masking key when masked.
std::string client_frame(std::uint8_t opcode, std::string_view payload, bool masked = true);

// An upgrade request head; no Origin header when origin is empty, no key header when key is empty.
std::string upgrade_request(std::string_view origin, std::string_view key = SAMPLE_KEY);

// The exact 101 response for the sample key.
std::string switching_protocols_response();

struct ServerFrame {
  std::uint8_t first_byte = 0;  // FIN, RSV and opcode
  std::string payload;
};

// One frame as the server sent it (unmasked); nothing when the stream ends first.
std::optional<ServerFrame> read_server_frame(TcpClient& client);

// Sends the upgrade request, checks nothing, and returns the response head and the hello payload.
struct Upgraded {
  std::string response_head;
  std::string hello;
};
std::optional<Upgraded> upgrade(TcpClient& client, std::string_view origin = "http://localhost");

struct PythonClientRun {
  int exit_status = -1;
  std::vector<std::string> lines;  // its standard output, one entry per line
  std::string err;
};

// Runs tests/support/ws_python_client.py with /usr/bin/python3 against ws://127.0.0.1:port/ with the
// given Origin and steps (see the script for the step forms).
PythonClientRun run_python_client(int port, std::string_view origin, const std::vector<std::string>& steps);

}  // namespace quillmere::testing_support
