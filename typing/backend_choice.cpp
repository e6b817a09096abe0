#include "typing/backend_choice.h"

#include "typing/linux_xdotool.h"

namespace quillmere::typing {

std::unique_ptr<TypingBackend> typing_backend_for(std::string_view /*os_name*/, const BackendTools& tools) {
  // Every system takes the xdotool path until its own backend is built.
  return std::make_unique<XdotoolBackend>(tools.runner, tools.log, tools.clock);
}

}  // namespace quillmere::typing
