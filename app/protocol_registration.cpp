#include "app/protocol_registration.h"

#include <vector>

#include "common/utf8.h"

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

common::ProcessResult run(const RegistrationContext& context, const Command& command) {
  return context.runner.run(command, std::nullopt);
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
    if (!result.started) {
      print(context, "FAILED: " + shown(step) + "\n" + result.error);
      return 1;
    }
    if (result.exit_status != 0) {
      print(context, "FAILED: " + shown(step) + "\n" + common::utf8_with_replacement(result.err));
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
  if (!result.started) {
    // Not "Nothing to remove.": the registration may well be there, only the tool is missing.
    print(context, "FAILED: " + shown(step) + "\n" + result.error);
    return 1;
  }
  if (result.exit_status == 0) {
    print(context, "Unregistered quillmere://");
    return 0;
  }
  print(context, "Nothing to remove.");
  return 1;
}

void _ensure_protocol_registered(const RegistrationContext& context) {
  const std::string wanted = _protocol_command(context.executable_path, context.is_frozen);
  common::ProcessResult query = run(context, {"reg", "query", PROTOCOL_COMMAND_KEY, "/ve"});
  if (query.started && query.exit_status == 0 &&
      common::utf8_with_replacement(query.out).find(wanted) != std::string::npos) {
    return;
  }
  if (register_protocol(context) == 0) {
    context.log.log("registered quillmere:// for this app (browser can wake it when closed)");
  } else {
    context.log.log("could not register quillmere:// \u2014 websocket path still works while open");
  }
}

}  // namespace quillmere::app
