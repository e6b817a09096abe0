#pragma once
// Warnings at the start of the link server on the Linux path: what will make every dispatch fail, or
// type somewhere the user did not mean, said once at start rather than discovered one click at a time.
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace quillmere::app {

// What the checks look at, gathered by the caller.
struct StartCircumstances {
  std::string os_name;                 // "Windows" and "Darwin" have no such checks
  std::optional<std::string> display;  // DISPLAY; nothing when unset or empty
  bool xdotool_found = false;          // xdotool on the search path
};

// One message per problem, in this order: no DISPLAY, no xdotool, then each channel routed to a name that
// is no target (those links type into whichever window has the focus). Empty when all is well.
std::vector<std::string> start_warnings(const StartCircumstances& circumstances, const Json& settings);

}  // namespace quillmere::app
