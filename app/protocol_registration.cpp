#include "app/protocol_registration.h"

#include <chrono>
#include <vector>

#include "common/tool_output.h"

namespace quillmere::app {
namespace {

using Command = std::vector<std::string>;

void print(const RegistrationContext& context, const std::string& text) {
  context.out << text << '\n';
  context.out.flush();
}

// The arguments joined with single blanks and no quoting, as the FAILED message shows them.
std::string shown(const Command& command) {
  std::string text;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i > 0) text += ' ';
    text += command[i];
  }
  return text;
}

// Long enough for a registry tool that is merely slow; a stalled one must not keep the server from
// starting, nor the doctor or a registration flag from ending.
constexpr std::chrono::seconds REG_LIMIT{10};

common::ProcessResult run(const RegistrationContext& context, const Command& command) {
  return context.runner.run(command, REG_LIMIT);
}

// Why a step failed, for its FAILED message: the tool's own error output, or why there was none.
std::string failure_text(const common::ProcessResult& result) {
  if (!result.started) return result.error;
  if (result.timed_out) return "reg did not answer within " + std::to_string(REG_LIMIT.count()) + " s";
  return common::tool_output_readings(result.err).front();
}

}  // namespace

// A native build is started by its executable alone, packaged or not: there is no launcher or entry
// script to name, so both forms are the same.
std::string _protocol_command(const std::string& executable_path, bool /*is_frozen*/) {
  return "\"" + executable_path + "\" \"%1\"";
}

int register_protocol(const RegistrationContext& context) {
  if (context.os_name != "Windows") {
    print(context,
          "Protocol self-registration is Windows-only.\n"
          "macOS/Linux: the websocket path is primary; keep the connector running\n"
          "and quillmere:// wake-up is unnecessary.");
    return 1;
  }
  const std::string command = _protocol_command(context.executable_path, context.is_frozen);
  const Command steps[] = {
      {"reg", "add", PROTOCOL_KEY, "/ve", "/d", "URL:Quillmere Protocol", "/f"},
      {"reg", "add", PROTOCOL_KEY, "/v", "URL Protocol", "/d", "", "/f"},
      {"reg", "add", PROTOCOL_COMMAND_KEY, "/ve", "/d", command, "/f"},
  };
  for (const Command& step : steps) {
    common::ProcessResult result = run(context, step);
    if (!result.started || result.timed_out || result.exit_status != 0) {
      print(context, "FAILED: " + shown(step) + "\n" + failure_text(result));
      return 1;
    }
  }
  print(context, "Registered quillmere:// -> " + command);
  return 0;
}

int unregister_protocol(const RegistrationContext& context) {
  if (context.os_name != "Windows") return 1;
  const Command step{"reg", "delete", PROTOCOL_KEY, "/f"};
  common::ProcessResult result = run(context, step);
  if (!result.started || result.timed_out) {
    // Not "Nothing to remove.": the registration may well be there, only the tool failed.
    print(context, "FAILED: " + shown(step) + "\n" + failure_text(result));
    return 1;
  }
  if (result.exit_status == 0) {
    print(context, "Unregistered quillmere://");
    return 0;
  }
  print(context, "Nothing to remove.");
  return 1;
}

RegistrationLook _look_at_registration(const RegistrationContext& context) {
  RegistrationLook look;
  const RegistryValue value = context.read_registry(PROTOCOL_COMMAND_KEY);
  if (value.kind == RegistryValue::Kind::unreadable) {
    look.problem = value.error;
    return look;
  }
  look.queried = value.kind == RegistryValue::Kind::text;
  if (!look.queried) return look;
  look.registered = value.text;
  look.current = value.text.find(_protocol_command(context.executable_path, context.is_frozen)) != std::string::npos;
  return look;
}

std::optional<typing::SetupCheck> protocol_registration_check(const RegistrationContext& context) {
  if (context.os_name != "Windows") return std::nullopt;
  const std::string wanted = _protocol_command(context.executable_path, context.is_frozen);
  const RegistrationLook look = _look_at_registration(context);
  const std::string fix =
      "run quillmere-connector --register-protocol, or start the connector once: it registers itself";
  if (look.current) return typing::passed_check("quillmere:// links start this program (" + wanted + ")");
  if (!look.problem.empty()) {
    return typing::failed_check("the quillmere:// registration could not be read: " + look.problem, fix);
  }
  if (!look.queried) {
    return typing::failed_check(
        "quillmere:// is not registered, so a link clicked in the browser cannot start the connector", fix);
  }
  return typing::failed_check("quillmere:// links start another program" +
                                  (look.registered.empty() ? std::string() : ": " + look.registered) +
                                  ", not this one (" + wanted + ")",
                              fix);
}

void _ensure_protocol_registered(const RegistrationContext& context) {
  if (_look_at_registration(context).current) return;
  if (register_protocol(context) == 0) {
    context.log.log("registered quillmere:// for this app (browser can wake it when closed)");
  } else {
    context.log.log("could not register quillmere:// \u2014 websocket path still works while open");
  }
}

}  // namespace quillmere::app
