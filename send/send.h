#pragma once
// Where a validated dispatch becomes action: the DAS command channel or the typing backend of this
// system, and the result that goes back to the web app.
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "das/das_channel.h"
#include "dispatch/validation.h"
#include "send/typing_lock.h"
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
  // Held for the whole typing of one plan, so that dispatches of different connections, and of the
  // user's other connector processes, type one after the other: two plans side by side would activate
  // one window and type into another.
  TypingLock& typing_lock;
};

// The longest focus delay: a larger setting would hold every other dispatch's typing for its length.
inline constexpr long long MAX_FOCUS_DELAY_MS = 5000;

// `still_wanted` tells a dispatch that waits for its turn whether its page is still there (the protocol
// path has no page and passes nothing).
SendResult send_symbol(const dispatch::Dispatch& dispatch, const Json& settings, const SendServices& services,
                       const StillWanted& still_wanted = {});

typing::TypeResult type_symbol_ex(std::string_view target, std::string_view symbol, const Json& settings,
                                  const std::optional<std::string>& exchange, const SendServices& services,
                                  const StillWanted& still_wanted = {});

bool type_symbol(std::string_view target, std::string_view symbol, const Json& settings,
                 const SendServices& services);

std::string typing_method_name(const Json& settings, const SendServices& services);

}  // namespace quillmere::send
