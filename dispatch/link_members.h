#pragma once
// The top-level members of a link message that validation looks at, read straight from the JSON text:
// a click's message is read on every dispatch, and building the whole document first is most of the cost.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::dispatch {

struct MemberValue {
  enum class Kind { absent, text, boolean, other };
  Kind kind = Kind::absent;
  std::string text;   // when kind is text
  bool flag = false;  // when kind is boolean
};

struct LinkMembers {
  bool is_object = false;  // the top level is an object; the members below are read only then
  MemberValue type;
  MemberValue symbol;
  MemberValue target;
  MemberValue channel;
  MemberValue dryRun;
  MemberValue exchange;
};

// Nothing when the text is not valid JSON. A member named twice counts with its last value, as in a
// parsed document; members nested deeper are not looked at.
std::optional<LinkMembers> read_link_members(std::string_view text);

}  // namespace quillmere::dispatch
