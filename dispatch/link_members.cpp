#include "dispatch/link_members.h"

#include <cstddef>
#include <exception>

#include "common/json.h"

namespace quillmere::dispatch {
namespace {

// The JSON reader's events, kept only where they concern a member of the top-level object.
class MemberReader {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit MemberReader(LinkMembers& members) : members_(members) {}

  bool null() { return other(); }
  bool boolean(bool value) {
    if (MemberValue* member = take_member()) {
      member->kind = MemberValue::Kind::boolean;
      member->flag = value;
      member->text.clear();
    }
    return true;
  }
  bool number_integer(Json::number_integer_t) { return other(); }
  bool number_unsigned(Json::number_unsigned_t) { return other(); }
  bool number_float(Json::number_float_t, const string_t&) { return other(); }
  bool string(string_t& value) {
    if (MemberValue* member = take_member()) {
      member->kind = MemberValue::Kind::text;
      member->text.assign(value);
    }
    return true;
  }
  bool binary(binary_t&) { return other(); }

  bool start_object(std::size_t) {
    if (depth_ == 0) members_.is_object = true;
    other();
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    other();
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(string_t& name) {
    if (depth_ == 1) next_ = member_named(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const std::exception&) { return false; }

 private:
  MemberValue* member_named(const string_t& name) {
    if (name == "type") return &members_.type;
    if (name == "symbol") return &members_.symbol;
    if (name == "target") return &members_.target;
    if (name == "channel") return &members_.channel;
    if (name == "dryRun") return &members_.dryRun;
    if (name == "exchange") return &members_.exchange;
    return nullptr;
  }

  // The member this value belongs to, when it is a value of the top-level object that validation reads.
  MemberValue* take_member() {
    if (depth_ != 1) return nullptr;
    MemberValue* member = next_;
    next_ = nullptr;
    return member;
  }

  // A value of a kind that validation only needs to tell apart from texts and booleans.
  bool other() {
    if (MemberValue* member = take_member()) {
      member->kind = MemberValue::Kind::other;
      member->text.clear();
    }
    return true;
  }

  LinkMembers& members_;
  int depth_ = 0;
  MemberValue* next_ = nullptr;
};

}  // namespace

std::optional<LinkMembers> read_link_members(std::string_view text) {
  LinkMembers members;
  MemberReader reader(members);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return members;
}

}  // namespace quillmere::dispatch
