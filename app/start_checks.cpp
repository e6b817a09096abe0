#include "app/start_checks.h"

#include <algorithm>

#include "common/link_names.h"
#include "common/log_safe.h"
#include "common/quoted.h"

namespace quillmere::app {
namespace {

std::string known_targets() {
  std::string text;
  for (const auto target : common::BROKER_TARGETS) text += std::string(target) + ", ";
  return text + "or off";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> channels_routed_to_unknown_targets(const Json& settings) {
  std::vector<std::pair<std::string, std::string>> unknown;
  const auto routing = settings.find("channel_routing");
  if (routing == settings.end() || !routing->is_object()) return unknown;
  for (const auto channel : common::LINK_CHANNELS) {
    const auto member = routing->find(channel);
    // A value that is no text counts as "off" on the protocol path: nothing is typed.
    if (member == routing->end() || !member->is_string()) continue;
    const std::string& target = member->get_ref<const std::string&>();
    const bool known = target == "off" || std::find(common::BROKER_TARGETS.begin(), common::BROKER_TARGETS.end(),
                                                    target) != common::BROKER_TARGETS.end();
    if (!known) unknown.emplace_back(channel, target);
  }
  return unknown;
}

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
                       "(known: " + known_targets() + ")");
  }
  return warnings;
}

}  // namespace quillmere::app
