/*
 * Turns an OS name into a newly made backend that the caller owns, and gives that backend the
 * clock, the log and, except on Windows, the process runner it works with. The names are compared
 * exactly, so "windows" in lower case or an empty name ends at the xdotool backend.
 */
#include "typing/backend_choice.h"

#include "common/os_name.h"
#include "typing/linux_xdotool.h"
#include "typing/macos_backend.h"
#include "typing/macos_run_loop.h"
#include "typing/macos_send.h"
#include "typing/windows_api.h"
#include "typing/windows_sendinput.h"

namespace quillmere::typing {

std::unique_ptr<TypingBackend> typing_backend_for(std::string_view os_name, const BackendTools& tools) {
  if (os_name == "Windows") {
    return std::make_unique<WindowsTypingBackend>(native_windows_api(), tools.clock, tools.log);
  }
  if (os_name == "Darwin") {
    return std::make_unique<MacOsTypingBackend>(&_macos_backend_instance, tools.runner, tools.log, tools.clock,
                                                std::make_unique<MacOsMainRunLoop>(system_macos_libraries()),
                                                common::os_release());
  }
  // Linux and every system that is neither Windows nor macOS.
  return std::make_unique<XdotoolBackend>(tools.runner, tools.log, tools.clock);
}

}  // namespace quillmere::typing
