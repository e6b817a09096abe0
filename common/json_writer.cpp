/*
 * Turns a Json value into text, on a single line or indented by two blanks per level. Both entry
 * points start the same recursive writer on an empty string, and every level appends to that one
 * string. Strings and member names share one escaping routine, which leaves only ASCII in the
 * output.
 */
#include "common/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/float_text.h"
#include "common/utf8.h"

namespace quillmere::common {
namespace {

void append_u_escape(std::string& out, std::uint32_t unit) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
  out += buffer;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Copied only when it needs replacements: names and acks are valid UTF-8.
  std::string replaced;
  if (!is_valid_utf8(text)) replaced = utf8_with_replacement(text);
  // An empty replaced means that text itself is used, which also holds for an empty text.
  const std::string_view valid = replaced.empty() ? text : std::string_view(replaced);
  out += '"';
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const auto value = static_cast<std::uint32_t>(next_code_point(valid, pos));
    switch (value) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // DEL (0x7F) lies outside this range and is escaped like the control characters.
        if (value >= 0x20 && value <= 0x7E) {
          out += static_cast<char>(value);
        } else if (value < 0x10000) {
          append_u_escape(out, value);
        } else {
          const std::uint32_t offset = value - 0x10000;
          append_u_escape(out, 0xD800 + (offset >> 10));
          append_u_escape(out, 0xDC00 + (offset & 0x3FF));
        }
    }
  }
  out += '"';
}

namespace {

void write_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    out += float_repr(value);
  }
}

// indent < 0: the single-line form; otherwise the number of blanks per level.
void write_value(std::string& out, const Json& value, int indent, int level) {
  // Call it only with indent >= 0: a negative product would turn into a huge count in the cast.
  const auto line_break = [&](int at_level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * at_level), ' ');
  };
  // No blank after the comma in the indented form, since a line break follows it.
  const char* separator = indent < 0 ? ", " : ",";

  switch (value.type()) {
    case Json::value_t::object: {
      // Returning early keeps an empty object as "{}" in the indented form too, with no line break
      // between the braces.
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += separator;
        first = false;
        if (indent >= 0) line_break(level + 1);
        append_json_string(out, name);
        out += ": ";
        // One call deeper per level, so the stack used grows with the nesting of the value.
        write_value(out, member, indent, level + 1);
      }
      if (indent >= 0) line_break(level);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += separator;
        first = false;
        if (indent >= 0) line_break(level + 1);
        write_value(out, element, indent, level + 1);
      }
      if (indent >= 0) line_break(level);
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above the int64 maximum would not fit there.
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      write_float(out, value.get<double>());
      return;
    case Json::value_t::null:
    // Binary and discarded values have no JSON form of their own and share the text of null.
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

}  // namespace

std::string to_json_line(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string to_json_indented(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace quillmere::common
