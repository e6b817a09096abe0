#pragma once
// The --self-check report: a JSON description of this installation for support and smoke tests.
#include <string>
#include <utility>

#include "common/json.h"

namespace quillmere::app {

struct TypingBackendInfo {
  std::string name;
  bool ready = false;
};

TypingBackendInfo typing_backend_info();

// Loads the settings, runs the bind probes and gives the report object.
Json self_check_report();

// Prints the report; always 0.
int self_check();

}  // namespace quillmere::app
