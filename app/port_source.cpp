/*
 * Decides whether the environment variable set the port in use, and words the advice for that
 * case.
 */
#include "app/port_source.h"

#include "common/quoted.h"
#include "common/whole_number.h"

namespace quillmere::app {

bool port_from_variable(const Json& settings, settings::LoadStatus status, const std::optional<std::string>& variable) {
  if (!variable || variable->empty() || status == settings::LoadStatus::unreadable) return false;
  const std::optional<long long> port = common::parse_whole_number_text(*variable);
  // Both ends are shut out: 1024 and 65536 give false, 1025 and 65535 go on to the comparison.
  if (!port || *port <= 1024 || *port >= 65536) return false;
  const auto member = settings.find("port");
  // A missing or non-integer port in the settings gives false; so does one that differs from the
  // variable's.
  return member != settings.end() && member->is_number_integer() && member->get<long long>() == *port;
}

std::string port_variable_advice(const std::string& variable) {
  return "This port comes from QUILLMERE_CONNECTOR_PORT=" + common::quoted(variable) +
         ", which overrides the settings file: change or unset that variable instead.\n";
}

}  // namespace quillmere::app
