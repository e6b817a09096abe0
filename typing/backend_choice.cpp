#include "typing/backend_choice.h"

#include "typing/linux_xdotool.h"
#include "typing/macos_backend.h"
#include "typing/macos_send.h"

namespace quillmere::typing {

std::unique_ptr<TypingBackend> typing_backend_for(std::string_view os_name, const BackendTools& tools) {
  if (os_name == "Darwin") {
    return std::make_unique<MacOsTypingBackend>(&_macos_backend_instance, tools.runner, tools.log, tools.clock);
  }
  // Every other system takes the xdotool path until its own backend is built.
  return std::make_unique<XdotoolBackend>(tools.runner, tools.log, tools.clock);
}

}  // namespace quillmere::typing
