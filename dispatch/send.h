#pragma once
// Where a validated dispatch becomes action: the DAS command channel or the typing backend of this
// system, and the result that goes back to the web app.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "dispatch/validation.h"
#include "typing/type_result.h"

namespace quillmere::dispatch {

struct SendResult {
  bool ok = false;
  std::string error;  // empty when ok
  long long ms = 0;
  std::string method;
};

SendResult send_symbol(const Dispatch& dispatch, const Json& settings);

typing::TypeResult type_symbol_ex(std::string_view target, std::string_view symbol, const Json& settings,
                                  const std::optional<std::string>& exchange);

bool type_symbol(std::string_view target, std::string_view symbol, const Json& settings);

std::string typing_method_name(const Json& settings);

}  // namespace quillmere::dispatch
