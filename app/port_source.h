#pragma once
// Where the port of the loaded settings came from, for advice that names the right place to change it.
#include <optional>
#include <string>

#include "common/json.h"
#include "settings/settings.h"

namespace quillmere::app {

// True when the settings' port is the one that QUILLMERE_CONNECTOR_PORT (its text given here, nothing
// when unset) put there: loading applies the variable only over a readable file and only when it holds
// a port from 1025 to 65535.
bool port_from_variable(const Json& settings, settings::LoadStatus status, const std::optional<std::string>& variable);

// The line that follows the port-in-use advice when the port came from the variable.
std::string port_variable_advice(const std::string& variable);

}  // namespace quillmere::app
