#pragma once
// A list of names as one text, for messages that name every choice the user has.
#include <string>
#include <string_view>

namespace quillmere::common {

// The names, each after the first preceded by ", ".
template <typename Names>
std::string joined(const Names& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += std::string_view(name);
  }
  return text;
}

}  // namespace quillmere::common
