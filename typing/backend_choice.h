#pragma once
// The one place where the system decides how to type: the acks' method, the dispatches and the
// self-check all ask the backend this gives, so they can never disagree.
#include <memory>
#include <string_view>

#include "common/clock.h"
#include "common/process.h"
#include "settings/log.h"
#include "typing/typing_backend.h"

namespace quillmere::typing {

// What the backends reach the system through.
struct BackendTools {
  common::ProcessRunner& runner;
  settings::Log& log;
  const common::Clock& clock;
};

// The backend for an OS name: "Windows", "Darwin", or the Linux path for every other name.
std::unique_ptr<TypingBackend> typing_backend_for(std::string_view os_name, const BackendTools& tools);

}  // namespace quillmere::typing
