#include "common/line_end.h"

namespace quillmere::common {

std::string_view native_line_end() { return "\n"; }

}  // namespace quillmere::common
