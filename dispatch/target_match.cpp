// resolve_match and window_matches of keystroke_plan.h: which windows count as a target.
#include "common/json_member.h"
#include "dispatch/keystroke_plan.h"
#include "dispatch/lower_case.h"

namespace quillmere::dispatch {

using common::json_member;
using common::json_set;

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
  const std::string lower_title = lower_case(title.value_or(""));
  for (const std::string& alternative : titles) {
    if (lower_title.find(lower_case(alternative)) != std::string::npos) return true;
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
