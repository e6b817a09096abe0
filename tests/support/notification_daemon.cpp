/*
 * Brings up a private session bus and, if asked, dunst on it, and reads back what dunst received
 * through its command-line client. The constructor writes the bus configuration into a temporary
 * folder, then starts each process and polls the bus until the expected name has an owner, so a
 * constructed object is ready for use. address_ ties the steps together: the bus listens there,
 * and dunst and the client commands get it through their environment.
 */
#include "support/notification_daemon.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "common/json.h"
#include "common/process.h"
#include "support/program_run.h"
#include "support/temp_home.h"

namespace quillmere::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `ready` until it holds or the limit passes.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the clock, so the condition runs at least once even with a limit of zero; a
    // slow check can overrun the limit.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::string tail_of(const fs::path& file) {
  std::string text = read_file(file);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// No <servicedir>: a name nobody owns stays unowned instead of starting the system's daemon for it.
std::string bus_configuration(const fs::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

std::vector<std::string> NotificationDaemon::missing_tools() {
  std::vector<std::string> missing;
  for (const char* tool : {"dbus-daemon", "dunst", "dunstctl", "dbus-send", "busctl", "gdbus"}) {
    if (!common::find_executable(tool)) missing.emplace_back(tool);
  }
  return missing;
}

NotificationDaemon::NotificationDaemon(const std::string& display, bool with_dunst)
    : folder_(make_temp_dir("quillmere-bus")) {
  const fs::path socket = folder_ / "bus";
  address_ = "unix:path=" + socket.string();
  write_file(folder_ / "bus.conf", bus_configuration(socket));
  const EnvChanges on_bus{{"DBUS_SESSION_BUS_ADDRESS", address_}};
  // A gdbus call that fails, as it does until the bus listens, does not print "(true,)" and so
  // counts as not owned yet; wait_until() then asks again.
  auto name_owned = [&](const std::string& name) {
    const ProgramRun asked =
        run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name},
                    on_bus, 5s);
    return asked.out == "(true,)\n";
  };
  try {
    processes_.push_back(std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                 "--config-file=" + (folder_ / "bus.conf").string()},
        folder_ / "dbus.log"));
    // The bus owns this name itself, so a yes means that it answers calls.
    if (!wait_until([&] { return name_owned("org.freedesktop.DBus"); }, 20s)) {
      throw std::runtime_error("dbus-daemon did not start: " + tail_of(folder_ / "dbus.log"));
    }
    if (!with_dunst) return;
    // dunst reads its settings from the system's default file only: the private home has none.
    const fs::path home = folder_ / "home";
    fs::create_directories(home);
    processes_.push_back(std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"dunst"}, folder_ / "dunst.log", -1, -1,
        BackgroundProcess::Environment{{"DISPLAY", display},
                                       {"DBUS_SESSION_BUS_ADDRESS", address_},
                                       {"HOME", home.string()},
                                       {"XDG_CONFIG_HOME", (home / ".config").string()},
                                       {"XDG_CACHE_HOME", (home / ".cache").string()},
                                       {"XDG_DATA_HOME", (home / ".local/share").string()}}));
    // Waiting for the name keeps a test from sending a notification before anyone on the bus takes
    // it; this bus would not start dunst on demand.
    if (!wait_until([&] { return name_owned("org.freedesktop.Notifications"); }, 20s)) {
      throw std::runtime_error("dunst did not start: " + tail_of(folder_ / "dunst.log"));
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so its work is done here: first the
    // processes, while their files still exist, then the folder.
    processes_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    throw;
  }
}

// Popping from the back fixes the order, so dunst goes while its bus is still there; the vector's
// own destructor promises no order.
NotificationDaemon::~NotificationDaemon() {
  while (!processes_.empty()) processes_.pop_back();
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::vector<NotificationDaemon::Notification> NotificationDaemon::received() {
  const EnvChanges on_bus{{"DBUS_SESSION_BUS_ADDRESS", address_}};
  run_command({"dunstctl", "close-all"}, on_bus, 5s);
  // Closing is done on dunst's own loop: wait until nothing is shown or waiting.
  wait_until(
      [&] {
        return run_command({"dunstctl", "count", "displayed"}, on_bus, 5s).out == "0\n" &&
               run_command({"dunstctl", "count", "waiting"}, on_bus, 5s).out == "0\n";
      },
      10s);
  const ProgramRun history = run_command({"dunstctl", "history"}, on_bus, 5s);
  if (history.exit_status != 0) throw std::runtime_error("dunstctl history failed: " + history.err);
  std::vector<std::pair<long long, Notification>> found;
  const Json record = Json::parse(history.out);
  // The entries sit in the first list inside "data", and each field is an object with its value
  // under its own "data". at() throws when a key is missing, so an unexpected format fails the
  // test instead of reading as empty.
  for (const Json& entry : record.at("data").at(0)) {
    found.emplace_back(entry.at("id").at("data").get<long long>(),
                       Notification{entry.at("appname").at("data").get<std::string>(),
                                    entry.at("summary").at("data").get<std::string>(),
                                    entry.at("body").at("data").get<std::string>()});
  }
  // The result does not depend on the order of the history: ids 3, 1, 2 come out as 1, 2, 3. The
  // ids are dropped afterwards.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Notification> notifications;
  for (auto& [id, notification] : found) notifications.push_back(std::move(notification));
  return notifications;
}

}  // namespace quillmere::testing_support
