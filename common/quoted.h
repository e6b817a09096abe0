#pragma once
// The quoted form in which log lines show a text or a list of texts.
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::common {

// 'text' (or "text" when it holds a single quote and no double quote), with \\, the enclosing quote,
// \n \r \t and \xNN / \uNNNN / \UNNNNNNNN escapes for characters that are not printable.
// Bytes that are not valid UTF-8 show as \udcNN.
std::string quoted(std::string_view text);

// ['a', 'b'], or [] for an empty list.
std::string quoted(const std::vector<std::string>& texts);

}  // namespace quillmere::common
