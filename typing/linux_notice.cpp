/*
 * Sends a desktop notification by running gdbus as a child process, once or twice. The bus address
 * is settled first, then the message is split, the service is asked for its capabilities if the
 * body holds markup characters, and last Notify is called. Each result goes through call_failure,
 * whose text ends up in the log; the caller gets nothing back. The body is escaped in a fixed
 * order, markup first and the GVariant literal after it.
 */
#include "typing/linux_notice.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "common/log_safe.h"
#include "common/utf8.h"

namespace quillmere::typing {
namespace {

constexpr std::string_view APP_NAME = "Quillmere Connector";
// -1: the service's own display time.
constexpr std::string_view EXPIRE_DEFAULT = "int32 -1";

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The bus is named by its address, so that gdbus never looks for one (or launches one) by itself.
std::vector<std::string> gdbus_call(const std::string& address, std::string_view method) {
  // gdbus's own time-out is in whole seconds; the runner's limit is the bound that holds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(NOTICE_CALL_LIMIT).count();
  return {"gdbus",         "call",
          "--address",     address,
          "--timeout",     std::to_string(seconds),
          "--dest",        "org.freedesktop.Notifications",
          "--object-path", "/org/freedesktop/Notifications",
          "--method",      "org.freedesktop.Notifications." + std::string(method)};
}

// Why a call did not reach the service, for the log; nothing when it did.
std::optional<std::string> call_failure(const common::ProcessResult& result) {
  // The order matters: a tool that never started or was stopped at the limit has no exit status
  // worth reading, so those cases come first.
  if (!result.started) return "gdbus could not be started (" + common::log_safe(result.error) + ")";
  if (result.timed_out) {
    return "the notification service did not answer within " + std::to_string(NOTICE_CALL_LIMIT.count()) +
           " ms";
  }
  if (result.exit_status == 0) return std::nullopt;
  if (result.err.find("org.freedesktop.DBus.Error.ServiceUnknown") != std::string::npos) {
    return std::string("no notification service runs on the session bus");
  }
  std::string_view first_line = result.err;
  first_line = first_line.substr(0, first_line.find('\n'));
  return "gdbus failed (" + common::log_safe(first_line, common::LOG_DETAIL_MAX) + ")";
}

// Markup of the body (a subset of HTML), as the service reads it when it offers "body-markup".
std::string escape_markup(std::string_view text) {
  // One pass over the input, so the ampersand that opens an entity just written is not escaped a
  // second time.
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::optional<std::string> SessionBus::known_address() const {
  // A named address wins over the runtime directory, and an empty variable counts as an unset one.
  if (address && !address->empty()) return address;
  if (!runtime_dir || runtime_dir->empty()) return std::nullopt;
  const std::filesystem::path socket = std::filesystem::path(*runtime_dir) / "bus";
  // With an error_code the look does not throw when it fails; the socket then counts as missing.
  std::error_code ignored;
  if (!std::filesystem::exists(socket, ignored)) return std::nullopt;
  return "unix:path=" + socket.string();
}

SessionBus session_bus_from_environment() {
  return {environment_text("DBUS_SESSION_BUS_ADDRESS"), environment_text("XDG_RUNTIME_DIR")};
}

std::string _gvariant_string(const std::string& text) {
  std::string literal = "'";
  // Invalid UTF-8 is replaced first, since a GVariant string holds only valid UTF-8.
  for (const char byte : common::utf8_with_replacement(text)) {
    const auto c = static_cast<unsigned char>(byte);
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '\'':
        literal += "\\'";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\t':
        literal += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          literal += escape;
        } else {
          literal += static_cast<char>(c);
        }
    }
  }
  return literal + "'";
}

void show_desktop_notice(const std::string& message, const SessionBus& bus, common::ProcessRunner& runner,
                         settings::Log& log) {
  const std::optional<std::string> address = bus.known_address();
  if (!address) {
    log.log("no desktop notification: no session bus");
    return;
  }
  // Of three lines, the first is the summary and the other two, with the newline between them, are
  // the body. Without a newline the whole message is the summary and the body stays empty.
  const std::size_t line_end = message.find('\n');
  const std::string summary = message.substr(0, line_end);
  std::string body = line_end == std::string::npos ? "" : message.substr(line_end + 1);
  try {
    // Only a body with markup's own characters needs to know whether the service reads markup.
    if (body.find_first_of("&<>") != std::string::npos) {
      const common::ProcessResult capabilities =
          runner.run(gdbus_call(*address, "GetCapabilities"), NOTICE_CALL_LIMIT);
      if (auto failure = call_failure(capabilities)) {
        log.log("no desktop notification: " + *failure);
        return;
      }
      // A service that does not list the capability shows the text as it is, so escaping would put
      // visible entities on the screen.
      if (capabilities.out.find("'body-markup'") != std::string::npos) body = escape_markup(body);
    }
    std::vector<std::string> argv = gdbus_call(*address, "Notify");
    // The order is the one Notify's signature fixes: application name, replaced id, icon, summary,
    // body, actions, hints, expiry. Prefixes such as uint32 give the type where the bare value
    // does not settle it.
    for (std::string argument :
         {_gvariant_string(std::string(APP_NAME)), std::string("uint32 0"), _gvariant_string(""),
          _gvariant_string(summary), _gvariant_string(body), std::string("@as []"), std::string("@a{sv} {}"),
          std::string(EXPIRE_DEFAULT)}) {
      argv.push_back(std::move(argument));
    }
    if (auto failure = call_failure(runner.run(argv, NOTICE_CALL_LIMIT))) {
      log.log("no desktop notification: " + *failure);
    }
  } catch (const std::exception& error) {
    log.log("no desktop notification: " + common::log_safe(error.what(), common::LOG_DETAIL_MAX));
  }
}

void show_desktop_notice(const std::string& message, common::ProcessRunner& runner, settings::Log& log) {
  show_desktop_notice(message, session_bus_from_environment(), runner, log);
}

}  // namespace quillmere::typing
