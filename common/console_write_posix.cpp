#include "common/console_write.h"

namespace quillmere::common {

// A terminal here takes UTF-8 as it is.
bool write_console_line(std::string_view line) { return write_stdout_line(line); }

}  // namespace quillmere::common
