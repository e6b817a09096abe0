// The front door on any bytes a local process could send: the request head reader, the origin rule
// and every log line it writes with what the client sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "server/front_door.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    server::BufferStream stream(input);
    stream.limit_reads_to(1 + size % 97);
    fuzzing::CheckingLog log;
    const auto origin = server::_front_door(stream, "127.0.0.1:5555", log);
    if (origin) {
      FUZZ_CHECK(server::origin_allowed(*origin));
      FUZZ_CHECK(stream.written().starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
      // The line the connection then writes.
      log.log("client connected: 127.0.0.1:5555 (origin " + common::log_safe(*origin) + ")");
    }
    FUZZ_CHECK(stream.consumed() <= server::MAX_HEAD_BYTES + server::HEAD_READ_BYTES);
  }
  {
    server::BufferStream stream(input);
    if (const auto headers = server::_read_http_headers(stream)) {
      // Names in lower case, names and values trimmed, no line of the head inside either.
      for (const auto& [name, value] : *headers) {
        FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
        FUZZ_CHECK(name.find("\r\n") == std::string::npos && value.find("\r\n") == std::string::npos);
        FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '));
      }
    }
  }
  // The rule alone: admitted only as an entry, or an entry and a colon.
  if (server::origin_allowed(input)) {
    bool entry = false;
    for (const std::string& allowed : server::ALLOWED_ORIGINS()) {
      entry = entry || input == allowed || input.starts_with(allowed + ":");
    }
    FUZZ_CHECK(entry);
  }
  return 0;
}
