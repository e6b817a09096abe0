#pragma once
#include <string_view>

namespace quillmere::common {

// Writes the text as it is, line breaks included, to standard output and flushes it; false when that
// failed. A console of the system gets the text in the form it shows best (on Windows as UTF-16, so
// that a character outside the console's code page still shows as itself); anything else gets the
// UTF-8 bytes.
bool write_console_text(std::string_view text);

}  // namespace quillmere::common
