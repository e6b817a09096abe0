#pragma once
// Standard Base64 (RFC 4648 §4, with "=" padding), needed only for the websocket accept value.
#include <string>
#include <string_view>

namespace quillmere::server {

std::string base64_encode(std::string_view bytes);

}  // namespace quillmere::server
