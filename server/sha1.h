#pragma once
// SHA-1 (RFC 3174), needed only for the websocket accept value. Our own small implementation: the
// Windows build cross-compiles and must not depend on a crypto library.
#include <array>
#include <cstdint>
#include <string_view>

namespace quillmere::server {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view bytes);

}  // namespace quillmere::server
