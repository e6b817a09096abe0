#pragma once
// A desktop's notification service for tests: a D-Bus session bus of the test's own (a dbus-daemon that
// starts nothing on demand, so that only what the test starts answers on it) and, on request, the dunst
// notification daemon on it, showing on the test's X display. Everything ends with the object.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace quillmere::testing_support {

class NotificationDaemon {
 public:
  // The tools it needs that are not on the search path; empty when it can run.
  static std::vector<std::string> missing_tools();

  // Starts the bus, and dunst on `display` unless `with_dunst` is false (a bus with no notification
  // service). Throws std::runtime_error when they do not come up.
  NotificationDaemon(const std::string& display, bool with_dunst = true);
  ~NotificationDaemon();
  NotificationDaemon(const NotificationDaemon&) = delete;
  NotificationDaemon& operator=(const NotificationDaemon&) = delete;

  // The value of DBUS_SESSION_BUS_ADDRESS for the programs under test.
  const std::string& bus_address() const { return address_; }

  struct Notification {
    std::string appname;
    std::string summary;
    std::string body;
  };
  // Every notification dunst received, oldest first, read back from its history (the ones still shown
  // are closed first, which moves them there).
  std::vector<Notification> received();

 private:
  std::filesystem::path folder_;
  std::string address_;
  // Ended in reverse order: dunst, then the bus.
  std::vector<std::unique_ptr<BackgroundProcess>> processes_;
};

}  // namespace quillmere::testing_support
