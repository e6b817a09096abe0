/*
 * Unpacks a version number with shifts and masks: 0x00010203 gives "1.2.3".
 */
#include "app/runtime_version.h"

namespace quillmere::app {

std::string dotted_library_version(std::uint32_t packed) {
  return std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF) + "." +
         std::to_string(packed & 0xFF);
}

}  // namespace quillmere::app
