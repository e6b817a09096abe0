#include "common/json_nesting.h"

#include <optional>
#include <vector>

namespace quillmere::common {

bool json_nesting_exceeds(std::string_view text, int max_depth) {
  int depth = 0;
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
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool json_object_members_exceed(std::string_view text, std::size_t max_members) {
  // One entry per open array or object: nothing for an array, the members seen so far for an object.
  // Each member of an object has exactly one ":" at the object's own level.
  std::vector<std::optional<std::size_t>> open;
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
    } else if (c == '{') {
      open.emplace_back(std::size_t{0});
    } else if (c == '[') {
      open.emplace_back(std::nullopt);
    } else if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
    } else if (c == ':' && !open.empty() && open.back() && ++*open.back() > max_members) {
      return true;
    }
  }
  return false;
}

}  // namespace quillmere::common
