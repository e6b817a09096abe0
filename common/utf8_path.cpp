/*
 * Copies the bytes through std::u8string, the type that std::filesystem takes and gives as UTF-8
 * on every platform.
 */
#include "common/utf8_path.h"

namespace quillmere::common {

std::filesystem::path utf8_path(std::string_view text) { return std::u8string(text.begin(), text.end()); }

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quillmere::common
