#pragma once
// The text of --help and -h.
#include <string>

#include "settings/paths.h"

namespace quillmere::app {

std::string usage_text(const settings::Paths& paths);

}  // namespace quillmere::app
