#include "common/log_safe.h"

#include "common/printable.h"
#include "common/quoted.h"
#include "common/utf8.h"

namespace quillmere::common {
namespace {

// The longest start of the text of at most max bytes that does not split a valid UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    next_code_point(text, pos);
    if (pos > max) break;
    end = pos;
  }
  return text.substr(0, end);
}

std::string cut_note(std::size_t cut_bytes) {
  return cut_bytes == 0 ? std::string() : " [" + std::to_string(cut_bytes) + " more bytes not shown]";
}

}  // namespace

bool printable_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int32_t code_point = next_code_point(text, pos);
    if (code_point < 0 || !is_printable(static_cast<std::uint32_t>(code_point))) return false;
  }
  return true;
}

std::string log_safe(std::string_view text, std::size_t max) {
  const std::string_view kept = cut(text, max);
  const std::string note = cut_note(text.size() - kept.size());
  if (printable_utf8(kept)) return std::string(kept) + note;
  return common::quoted(kept) + note;
}

std::string quoted_capped(std::string_view text, std::size_t max) {
  const std::string_view kept = cut(text, max);
  return common::quoted(kept) + cut_note(text.size() - kept.size());
}

std::string quoted_capped(const std::vector<std::string>& texts, std::size_t max) {
  // Quoted items are ASCII and printable characters only, so cutting the whole form keeps it safe.
  const std::string whole = common::quoted(texts);
  const std::string_view kept = cut(whole, max);
  return std::string(kept) + cut_note(whole.size() - kept.size());
}

}  // namespace quillmere::common
