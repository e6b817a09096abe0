#pragma once
// Reading nested settings that may hold any JSON kind: a member is looked up only in an object.
#include <string>
#include <string_view>

#include "common/json.h"

namespace quillmere::common {

// The member `name` of `value`, or null when `value` is not an object or has no such member.
inline const Json* json_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(std::string(name));
  return found == value.end() ? nullptr : &*found;
}

// A member that is missing, null, false, zero, or an empty text, list or object counts as not set.
inline bool json_set(const Json* value) {
  if (value == nullptr || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  if (value->is_array() || value->is_object()) return !value->empty();
  return true;
}

}  // namespace quillmere::common
