#pragma once
// The --self-check report: a JSON description of this installation for support and smoke tests.
#include "common/json.h"
#include "settings/log.h"
#include "settings/paths.h"
#include "typing/typing_backend.h"

namespace quillmere::app {

// Loads the settings, runs the bind probes, asks the typing backend for its row and gives the report.
Json self_check_report(const settings::Paths& paths, settings::Log& log, typing::TypingBackend& backend);

// Prints the report; always 0.
int self_check(const settings::Paths& paths, settings::Log& log, typing::TypingBackend& backend);

}  // namespace quillmere::app
