/*
 * Joins the target's key and the config path, unchanged, into one line of advice for the user.
 */
#include "typing/setup_probe.h"

namespace quillmere::typing {

std::string open_the_target_fix(const std::string& target, const std::string& config_path) {
  return "start the trading application, or set \"" + target + "\" in \"window_titles\" of " + config_path +
         " to a part of its window title";
}

}  // namespace quillmere::typing
