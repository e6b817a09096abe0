// resolve_match and window_matches of keystroke_plan.h: which windows count as a target.
#include "common/json_member.h"
#include "common/printable.h"
#include "common/utf8.h"
#include "dispatch/keystroke_plan.h"
#include "dispatch/lower_case.h"

namespace quillmere::dispatch {
namespace {

using common::json_member;
using common::json_set;

bool is_word_character(std::int32_t code_point) {
  return code_point >= 0 && common::is_letter_or_digit(static_cast<std::uint32_t>(code_point));
}

// The code point that ends just before byte `end` of the text, or -1 at the start (or for a byte that is
// not UTF-8).
std::int32_t code_point_before(std::string_view text, std::size_t end) {
  if (end == 0) return -1;
  std::size_t start = end - 1;
  // Back over at most three continuation bytes to the lead byte.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  const std::int32_t code_point = common::next_code_point(text, pos);
  return pos == end ? code_point : -1;
}

std::int32_t code_point_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return -1;
  return common::next_code_point(text, pos);
}

}  // namespace

bool title_has_alternative(std::string_view title, std::string_view alternative) {
  const std::string lower_title = lower_case(title);
  const std::string lower_alternative = lower_case(alternative);
  if (lower_alternative.empty()) return false;
  // A side whose own end character is no letter or digit needs no guard ("Trader+" in "Trader+ 2.1").
  const bool guard_front = is_word_character(code_point_at(lower_alternative, 0));
  const bool guard_back = is_word_character(code_point_before(lower_alternative, lower_alternative.size()));
  for (std::size_t at = lower_title.find(lower_alternative); at != std::string::npos;
       at = lower_title.find(lower_alternative, at + 1)) {
    const std::size_t after = at + lower_alternative.size();
    if (guard_front && is_word_character(code_point_before(lower_title, at))) continue;
    if (guard_back && is_word_character(code_point_at(lower_title, after))) continue;
    return true;
  }
  return false;
}

TargetMatch resolve_match(std::string_view target, const Json& settings) {
  const Json* titles = json_member(settings, "window_titles");
  const Json* title_entry = titles != nullptr ? json_member(*titles, target) : nullptr;
  // The generic target without a title types into whatever window has the focus.
  if (target == "generic" && !json_set(title_entry)) return {};

  const Json* executables = json_member(settings, "process_names");
  const Json* executable_entry = executables != nullptr ? json_member(*executables, target) : nullptr;
  TargetMatch match;
  if (title_entry != nullptr) match.titles = _alternatives(*title_entry);
  if (executable_entry != nullptr) match.executables = _alternatives(*executable_entry);
  return match;
}

bool window_matches(const std::optional<std::string>& title, const std::optional<std::string>& exe_path,
                    const std::vector<std::string>& titles, const std::vector<std::string>& executables) {
  for (const std::string& alternative : titles) {
    if (title_has_alternative(title.value_or(""), alternative)) return true;
  }

  std::string path = exe_path.value_or("");
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = path.rfind('/');
  const std::string base = lower_case(slash == std::string::npos ? path : path.substr(slash + 1));
  if (base.empty()) return false;
  for (const std::string& alternative : executables) {
    if (base == lower_case(alternative)) return true;
  }
  return false;
}

}  // namespace quillmere::dispatch
