/*
 * Takes both descriptions straight from the standard library's error categories, without trimming
 * them.
 */
#include "common/system_error.h"

namespace quillmere::common {

std::string system_error_text(int code) { return std::system_category().message(code); }

std::string error_code_text(const std::error_code& error) { return error.message(); }

}  // namespace quillmere::common
