#pragma once
// Pieces of text as one: a list of names for messages that name every choice the user has, and the
// parts of a line put together in one allocation.
#include <initializer_list>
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

// The pieces one after another, in a text allocated once (a chain of + allocates at each step).
inline std::string concatenated(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace quillmere::common
