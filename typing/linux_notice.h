#pragma once
// A short notice on the Linux desktop: one notification through the notification service of the
// session bus (org.freedesktop.Notifications), asked for with the gdbus tool. A child process with a
// time limit rather than libdbus in-process: a service or a bus that hangs is ended at the limit (an
// in-process connection has no bound on its handshake), and the package needs no D-Bus library.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "settings/log.h"

namespace quillmere::typing {

// The most one call to the notification service may take, the start of the tool included.
inline constexpr std::chrono::milliseconds NOTICE_CALL_LIMIT{3000};

// Where a D-Bus client looks for the session bus.
struct SessionBus {
  std::optional<std::string> address;  // DBUS_SESSION_BUS_ADDRESS
  std::optional<std::string>
      runtime_dir;  // XDG_RUNTIME_DIR, whose "bus" socket is the bus of a systemd session

  // The bus's address, or nothing when none is named. Without one gdbus would launch a bus of its own,
  // which outlives this program and has no notification service on it anyway.
  std::optional<std::string> known_address() const;
};

SessionBus session_bus_from_environment();

// A text as a GVariant string literal, the form in which gdbus takes its arguments.
std::string _gvariant_string(const std::string& text);

// Shows the message as a notification: its first line as the summary, the rest as the body. Nothing
// when no session bus is known or no notification service answers; then one log line says why. Never
// throws.
void show_desktop_notice(const std::string& message, const SessionBus& bus, common::ProcessRunner& runner,
                         settings::Log& log);
// The same on the session bus this process was started with.
void show_desktop_notice(const std::string& message, common::ProcessRunner& runner, settings::Log& log);

}  // namespace quillmere::typing
