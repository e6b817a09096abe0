#pragma once
// A check on JSON text before it is parsed: the JSON reader takes a NUL byte for the end of its input,
// so whatever follows one would go unread and `{"port": 8080}` + NUL + anything would pass as valid.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmere::common {

// Where the first NUL byte of the text is. Valid JSON text never holds one (inside a string it must be
// written as \u0000), so any NUL makes the text invalid, wherever it stands.
inline std::optional<std::size_t> json_nul_at(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace quillmere::common
