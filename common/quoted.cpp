/*
 * Turns text into a quoted form. The first overload picks the enclosing quote, then decodes one
 * code point at a time and copies it, escapes it or, where a byte does not decode, writes that
 * byte as its own escape and goes on with the next. The list overload runs each element through
 * the first one and joins the results in brackets.
 */
#include "common/quoted.h"

#include <cstdint>
#include <cstdio>

#include "common/printable.h"
#include "common/utf8.h"

namespace quillmere::common {
namespace {

void append_hex_escape(std::string& out, char letter, std::uint32_t value, int digits) {
  char buffer[16];
  // The longest result, \U with eight digits, takes 10 characters plus the terminator, which fits
  // the 16 bytes.
  std::snprintf(buffer, sizeof buffer, "\\%c%0*x", letter, digits, static_cast<unsigned>(value));
  out += buffer;
}

void append_escaped(std::string& out, std::uint32_t code_point) {
  if (code_point <= 0xFF) {
    append_hex_escape(out, 'x', code_point, 2);
  } else if (code_point <= 0xFFFF) {
    append_hex_escape(out, 'u', code_point, 4);
  } else {
    append_hex_escape(out, 'U', code_point, 8);
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Text with both kinds of quote gets single quotes, and the loop escapes those inside: it's "x"
  // becomes 'it\'s "x"'.
  const char quote = has_single && !has_double ? '"' : '\'';

  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::int32_t code_point = next_code_point(text, pos);
    if (code_point < 0) {
      // A byte that is not UTF-8 shows as the lone surrogate U+DC80 + byte, as a surrogate-escaping
      // decoder would have read it.
      append_hex_escape(out, 'u', 0xDC00U + static_cast<unsigned char>(text[start]), 4);
      continue;
    }
    const auto value = static_cast<std::uint32_t>(code_point);
    if (value == static_cast<unsigned char>(quote) || value == '\\') {
      out += '\\';
      out += static_cast<char>(value);
    } else if (value == '\n') {
      out += "\\n";
    } else if (value == '\r') {
      out += "\\r";
    } else if (value == '\t') {
      out += "\\t";
    } else if (is_printable(value)) {
      // start to pos spans the character's own bytes, so nothing has to be encoded again.
      out.append(text.substr(start, pos - start));
    } else {
      append_escaped(out, value);
    }
  }
  out += quote;
  return out;
}

std::string quoted(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += common::quoted(texts[i]);  // qualified: std::quoted of <iomanip> is found by ADL
  }
  out += ']';
  return out;
}

}  // namespace quillmere::common
