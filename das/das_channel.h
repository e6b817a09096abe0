#pragma once
// The persistent TCP channel to DAS Trader's command port: one fixed-form line per dispatch.
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quillmere::das {

// ^[A-Za-z0-9_ -]{1,32}$ over the whole text.
bool montage_valid(std::string_view montage);

// The refusal of das_cmd_line; its message is one of the three refusal texts.
class DasCommandRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct DasSendResult {
  bool ok = false;
  std::string reason;  // empty when ok
  long long ms = 0;
};

bool das_cmd_enabled(const Json& settings);

// "SCRIPT <montage> SYMBOL <symbol>" without its line ending; throws DasCommandRefused.
std::string das_cmd_line(const Json& montage, std::string_view symbol);

// Sends the command line for the symbol; never throws.
DasSendResult das_cmd_send(std::string_view symbol, const Json& settings);

}  // namespace quillmere::das
