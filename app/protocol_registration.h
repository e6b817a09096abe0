#pragma once
// The quillmere:// scheme registration. Only Windows offers it; elsewhere the websocket path is the way in.
#include <optional>
#include <ostream>
#include <string>

#include "app/registry_value.h"
#include "common/process.h"
#include "settings/log.h"
#include "typing/setup_probe.h"

namespace quillmere::app {

inline constexpr const char* PROTOCOL_KEY = "HKCU\\Software\\Classes\\quillmere";
inline constexpr const char* PROTOCOL_COMMAND_KEY = "HKCU\\Software\\Classes\\quillmere\\shell\\open\\command";

// What registration needs of the program around it.
struct RegistrationContext {
  common::ProcessRunner& runner;  // runs `reg`, which writes and removes the registration
  settings::Log& log;
  std::ostream& out;              // where the user-facing messages go
  std::string os_name;
  std::string executable_path;    // the full path of the program's own executable
  bool is_frozen = false;
  RegistryReader read_registry = read_registry_default_value;  // reads the registration back
};

// The command the scheme starts: the executable in double quotes, a blank, then "%1" in double quotes.
std::string _protocol_command(const std::string& executable_path, bool is_frozen);

// Registers the scheme for the current user; prints the result; 0 on success, 1 on failure.
int register_protocol(const RegistrationContext& context);

// Removes the scheme; prints the result on Windows; 0 on success, 1 otherwise.
int unregister_protocol(const RegistrationContext& context);

// At a server start on Windows: re-registers the scheme unless it already starts this very program.
void _ensure_protocol_registered(const RegistrationContext& context);

// What the registry holds as the scheme's open command, and whether it starts this very program (the
// comparison of the start-up check). Only reads.
struct RegistrationLook {
  bool current = false;     // the registered command holds this program's command
  bool queried = false;     // a command is registered
  std::string registered;   // the registered command, as stored
  std::string problem;      // the registration could not be read: why
};
RegistrationLook _look_at_registration(const RegistrationContext& context);

// The doctor's line on Windows: whether quillmere:// links start this program. Changes nothing; nothing
// on other systems, which offer no registration.
std::optional<typing::SetupCheck> protocol_registration_check(const RegistrationContext& context);

}  // namespace quillmere::app
