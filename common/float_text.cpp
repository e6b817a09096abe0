/*
 * Turns a double into text by taking the shortest round-trip digits from std::to_chars and laying
 * them out again. Digits and exponent are pulled apart, and the place of the decimal point then
 * picks the form.
 */
#include "common/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace quillmere::common {

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific notation, e.g. "-1.509e+02".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e_at);
  const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());

  std::string out;
  // Negative zero arrives as "-0e+00" and so keeps its sign: "-0.0".
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int count = static_cast<int>(digits.size());
  // 150.9 arrives as "1.509e+02": digits 1509, exponent 2, point 3, so the last branch gives
  // "150.9".
  const int point = exponent + 1;  // digits before the decimal point

  // 0.0001 has point -3 and is written out; 0.00001 has point -4 and becomes "1e-05". At the other
  // end, 1e15 (point 16) is still written out.
  if (point <= -4 || point > 16) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    const int shown = point - 1;
    out += shown < 0 ? "e-" : "e+";
    const int magnitude = std::abs(shown);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace quillmere::common
