/*
 * Reads a whole number out of a JSON value or a decimal text. read_whole_number branches on the
 * JSON type, handing strings to parse_whole_number_text and floats to truncate_saturating. Values
 * out of range end at MAX or MIN, while input such as "12a", NaN or null gives no value at all.
 */
#include "common/whole_number.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/white_space.h"

namespace quillmere::common {
namespace {

constexpr long long MAX = std::numeric_limits<long long>::max();
constexpr long long MIN = std::numeric_limits<long long>::min();

long long truncate_saturating(double value) {
  // 2^63 is exactly representable; anything at or beyond it no longer fits.
  constexpr double LIMIT = 9223372036854775808.0;
  // The limits are tested first because converting a double that does not fit is undefined
  // behaviour; infinities are caught here too.
  if (value >= LIMIT) return MAX;
  if (value <= -LIMIT) return MIN;
  return static_cast<long long>(std::trunc(value));
}

}  // namespace

std::optional<long long> parse_whole_number_text(std::string_view text) {
  std::string_view rest = common::strip_white_space(text);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  // Accumulate toward the sign's side so that the most negative value is reachable.
  long long value = 0;
  bool saturated = false;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    // Digits past the limit are still checked, so a huge number with a trailing letter is refused
    // rather than saturated.
    if (saturated) continue;
    const int digit = c - '0';
    if (negative) {
      // Tested before multiplying, since signed overflow is undefined. MIN ends in 8, so with
      // value at MIN / 10 a digit of 8 still fits and 9 saturates.
      if (value < (MIN + digit) / 10) {
        value = MIN;
        saturated = true;
      } else {
        value = value * 10 - digit;
      }
    } else {
      if (value > (MAX - digit) / 10) {
        value = MAX;
        saturated = true;
      } else {
        value = value * 10 + digit;
      }
    }
  }
  return value;
}

std::optional<long long> read_whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      return number > static_cast<std::uint64_t>(MAX) ? MAX : static_cast<long long>(number);
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) return std::nullopt;
      return truncate_saturating(number);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      return parse_whole_number_text(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

}  // namespace quillmere::common
