#pragma once
// Where a validated dispatch becomes action: the DAS command channel or the typing backend of this
// system, and the result that goes back to the web app.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "das/das_channel.h"
#include "dispatch/validation.h"
#include "settings/log.h"
#include "typing/type_result.h"
#include "typing/typing_backend.h"

namespace quillmere::send {

struct SendResult {
  bool ok = false;
  std::string error;  // empty when ok
  long long ms = 0;
  std::string method;
};

// What sending needs from the program. Made once at start and shared by every connection.
struct SendServices {
  settings::Log& log;
  das::DasChannel& das;
  typing::TypingBackend& backend;
  const common::Clock& clock;
  // Held for the whole typing of one plan, so that dispatches of different connections type one after
  // the other: two plans side by side would activate one window and type into another.
  std::mutex& typing_lock;
};

SendResult send_symbol(const dispatch::Dispatch& dispatch, const Json& settings, const SendServices& services);

typing::TypeResult type_symbol_ex(std::string_view target, std::string_view symbol, const Json& settings,
                                  const std::optional<std::string>& exchange, const SendServices& services);

bool type_symbol(std::string_view target, std::string_view symbol, const Json& settings,
                 const SendServices& services);

std::string typing_method_name(const Json& settings, const SendServices& services);

}  // namespace quillmere::send
