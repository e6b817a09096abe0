#include "common/tool_output.h"

#include "common/utf8.h"

namespace quillmere::common {

// The tools that run here write UTF-8 (or bytes of the file names as they are).
std::vector<std::string> tool_output_readings(std::string_view bytes) { return {utf8_with_replacement(bytes)}; }

}  // namespace quillmere::common
