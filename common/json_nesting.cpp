#include "common/json_nesting.h"

#include <optional>
#include <vector>

namespace quillmere::common {
namespace {

// Calls `on` with every character of the text that stands outside a string, until it returns true;
// true when it did.
template <typename OnCharacter>
bool any_outside_strings(std::string_view text, OnCharacter on) {
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (on(c)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool json_nesting_exceeds(std::string_view text, int max_depth) {
  int depth = 0;
  return any_outside_strings(text, [&](char c) {
    if (c == '[' || c == '{') return ++depth > max_depth;
    if (c == ']' || c == '}') --depth;
    return false;
  });
}

bool json_object_members_exceed(std::string_view text, std::size_t max_members) {
  // One entry per open array or object: nothing for an array, the members seen so far for an object.
  // Each member of an object has exactly one ":" at the object's own level.
  std::vector<std::optional<std::size_t>> open;
  return any_outside_strings(text, [&](char c) {
    if (c == '{') {
      open.emplace_back(std::size_t{0});
    } else if (c == '[') {
      open.emplace_back(std::nullopt);
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ':' && !open.empty() && open.back()) {
      return ++*open.back() > max_members;
    }
    return false;
  });
}

}  // namespace quillmere::common
