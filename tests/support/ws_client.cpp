/*
 * Builds websocket traffic byte by byte and reads the answers back, so that a test controls
 * exactly what goes over the wire. upgrade() sends the request head, reads the response head and
 * then takes the first frame as the hello; further frames are read with read_server_frame() on the
 * same client. run_python_client() takes a separate route and runs a whole client as a child
 * process.
 */
#include "support/ws_client.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "support/program_run.h"

namespace quillmere::testing_support {

std::string client_frame(std::uint8_t opcode, std::string_view payload, bool masked) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const char mask_bit = masked ? static_cast<char>(0x80) : '\0';
  const std::uint64_t n = payload.size();
  // The length takes one of three forms: 125 fits in the second byte, 126 is sent as 126 followed
  // by 00 7E, and 65536 as 127 followed by eight bytes, high byte first. The mask bit shares the
  // second byte with the length.
  if (n < 126) {
    frame += static_cast<char>(mask_bit | static_cast<char>(n));
  } else if (n < 65536) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  if (!masked) return frame.append(payload);
  // A fixed key makes the same payload give the same bytes on each run. Masking is an XOR with the
  // key byte at i % 4, so a first byte of 0x48 goes out as 0x7F.
  const std::string key = "\x37\xfa\x21\x3d";
  frame += key;
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

std::string upgrade_request(std::string_view origin, std::string_view key) {
  std::string head =
      "GET /link HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) head += "Origin: " + std::string(origin) + "\r\n";
  if (!key.empty()) head += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
  return head + "\r\n";
}

std::string switching_protocols_response() {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         std::string(SAMPLE_ACCEPT) + "\r\n\r\n";
}

std::optional<ServerFrame> read_server_frame(TcpClient& client) {
  const auto head = client.read_exact(2);
  if (!head) return std::nullopt;
  // The top bit is the mask flag and is dropped. No masking key is read, so a masked frame would
  // be misread.
  std::uint64_t length = static_cast<std::uint8_t>((*head)[1]) & 0x7F;
  if (length >= 126) {
    const auto extended = client.read_exact(length == 126 ? 2 : 8);
    if (!extended) return std::nullopt;
    length = 0;
    // High byte first: 01 00 gives 256. The cast to unsigned keeps a byte from 0x80 up from being
    // sign-extended over the higher bits.
    for (const char byte : *extended) length = (length << 8) | static_cast<std::uint8_t>(byte);
  }
  auto payload = client.read_exact(static_cast<std::size_t>(length));
  if (!payload) return std::nullopt;
  return ServerFrame{static_cast<std::uint8_t>((*head)[0]), std::move(*payload)};
}

std::optional<Upgraded> upgrade(TcpClient& client, std::string_view origin) {
  if (!client.send(upgrade_request(origin))) return std::nullopt;
  auto head = client.read_until("\r\n\r\n");
  if (!head) return std::nullopt;
  // Needs the bytes after the blank line to be still readable from the client, as the hello may
  // arrive together with the head.
  auto hello = read_server_frame(client);
  if (!hello) return std::nullopt;
  return Upgraded{std::move(*head), std::move(hello->payload)};
}

PythonClientRun run_python_client(int port, std::string_view origin, const std::vector<std::string>& steps) {
  // The script takes its arguments by position: port, origin, then the steps. An empty origin is
  // still passed, to keep the steps in place.
  std::vector<std::string> argv_texts = {"/usr/bin/python3",
                                         std::string(QUILLMERE_TESTS_DIR) + "/support/ws_python_client.py",
                                         std::to_string(port), std::string(origin)};
  argv_texts.insert(argv_texts.end(), steps.begin(), steps.end());
  // Generous: some steps hold the connection open on purpose.
  const ProgramRun finished = run_command(argv_texts, {}, std::chrono::minutes(5));

  PythonClientRun run;
  run.exit_status = finished.exit_status;
  run.err = finished.err;
  // A final newline adds no empty entry: "a\nb\n" gives two lines, and empty output gives none.
  std::istringstream lines(finished.out);
  std::string line;
  while (std::getline(lines, line)) run.lines.push_back(line);
  return run;
}

}  // namespace quillmere::testing_support
