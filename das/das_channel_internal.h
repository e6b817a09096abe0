#pragma once
// Unit-internal parts of the DAS command channel, visible to its tests.
#include <string>

#include "common/json.h"
#include "das/das_channel.h"

namespace quillmere::das {

// host, port and the time limit as das_cmd_send reads them from the settings' das_cmd object.
struct DasSettings {
  std::string host;
  long long port = 0;  // as read; a value outside 1..65535 is treated as unreachable by the send
  double timeout_s = 0;
};

DasSettings _das_settings(const Json& settings);

}  // namespace quillmere::das
