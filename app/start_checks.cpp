#include "app/start_checks.h"

#include "app/channel_routing.h"
#include "common/log_safe.h"

namespace quillmere::app {

std::vector<std::string> start_warnings(const StartCircumstances& circumstances, const Json& settings) {
  std::vector<std::string> warnings;
  if (circumstances.os_name == "Windows" || circumstances.os_name == "Darwin") return warnings;
  if (!circumstances.display) {
    warnings.push_back(
        "DISPLAY is not set \u2014 xdotool cannot reach an X11 desktop, so every dispatch will fail; start the "
        "connector from your desktop session (quillmere-connector --doctor checks it)");
  }
  if (!circumstances.xdotool_found) {
    warnings.push_back(
        "xdotool is not installed \u2014 every dispatch will fail with xdotool_missing (sudo apt install xdotool)");
  }
  for (const auto& [channel, target] : channels_routed_to_unknown_targets(settings)) {
    warnings.push_back("channel " + channel + " is routed to " + common::quoted_capped(target) +
                       ", which is no known target \u2014 links on it type into whichever window has the focus "
                       "(known: " + known_routes_text() + ")");
  }
  return warnings;
}

}  // namespace quillmere::app
