/*
 * Runs the setup checklist and prints it with a closing count. The settings are loaded first, and
 * what the loader logs is kept in memory, because the settings and port variable checks find their
 * answers in those lines. The loaded settings then feed the port, channel and DAS checks, while
 * the backend's probe supplies the checks of this system and of each known target. Checks that do
 * not apply add no line, and the exit status follows from the failures counted.
 */
#include "app/doctor.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/channel_routing.h"
#include "app/port_source.h"
#include "app/print_text.h"
#include "common/build_info.h"
#include "common/link_names.h"
#include "common/quoted.h"
#include "common/utf8_path.h"
#include "das/das_channel.h"
#include "das/das_channel_internal.h"
#include "das/das_socket.h"
#include "dispatch/keystroke_plan.h"
#include "server/listener.h"
#include "settings/log.h"
#include "settings/settings.h"

namespace quillmere::app {
namespace {

// The start-failure message in the banner code spells out the same menu path, so a change to the
// menu must be made in both places.
constexpr std::string_view CONNECTOR_PORT_FIELD =
    "Quillmere -> Settings -> Open tickers in -> Advanced -> Connector port";

// Keeps the lines that loading the settings would log, so that the doctor writes nothing to the log
// file and can show them in its own words.
class KeptLines final : public settings::Log {
 public:
  // The view may not outlive the call, so its text is copied into a string of its own.
  void log(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

// The pointer leads into the given vector and is valid only while that vector lives unchanged. The
// first match wins, and null means that no line starts so.
const std::string* line_starting(const std::vector<std::string>& lines, std::string_view start) {
  for (const auto& line : lines) {
    if (line.starts_with(start)) return &line;
  }
  return nullptr;
}

using typing::failed_check;
using typing::passed_check;
DoctorCheck passed(std::string text) { return passed_check(std::move(text)); }
DoctorCheck failed(std::string text, std::string fix) { return failed_check(std::move(text), std::move(fix)); }

// Combines the load status with the loader's own lines. The lines are recognised by how they
// begin, so rewording them in the loader changes the result here: without "could not write
// config", a failed write would be reported by status alone.
DoctorCheck settings_check(const settings::Paths& paths, settings::LoadStatus status, const std::vector<std::string>& said) {
  const std::string& file = paths.CONFIG_PATH;
  if (status == settings::LoadStatus::unreadable) {
    const std::string* line = line_starting(said, "config unreadable");
    const std::string problem = "settings file " + file + " cannot be used, so the defaults apply: " +
                                (line != nullptr ? *line : std::string("unreadable"));
    // --init-config keeps only a file aside; a folder or a device at the path it leaves alone.
    std::error_code ignored;
    // The error_code form does not throw. A path with nothing at it fails the test below and gets
    // the general advice.
    const auto at_path = std::filesystem::status(common::utf8_path(file), ignored);
    if (std::filesystem::exists(at_path) && !std::filesystem::is_regular_file(at_path)) {
      return failed(problem, "remove or rename what is at " + file +
                                 " (it is not a file), then run quillmere-connector --init-config to write the "
                                 "defaults");
    }
    return failed(problem,
                  "open it in a text editor and correct what the brackets name: it must be one JSON object in "
                  "{ }, with names and texts in double quotes, no comma after the last member and no comments, "
                  "saved as UTF-8 (not UTF-16 or \"Unicode\", nor a legacy code page); or run "
                  "quillmere-connector --init-config, which keeps it as " +
                      file + ".bak and writes the defaults");
  }
  // Asked before the status is looked at, so a failed write is never reported as a file that now
  // holds the defaults.
  if (const std::string* line = line_starting(said, "could not write config")) {
    return failed("settings file " + file + " is missing and could not be created: " + *line,
                  "make " + paths.home + " writable for your user");
  }
  if (status == settings::LoadStatus::created) {
    return passed("settings file " + file + " was missing; it now holds the defaults");
  }
  return passed("settings file " + file + " is readable");
}

// Goes by what the loader said, not by the variable itself: a line that names the variable
// anywhere counts as a complaint about it, and the first one is quoted. Without such a line there
// is no check to show.
std::optional<DoctorCheck> port_variable_check(const std::vector<std::string>& said) {
  for (const auto& line : said) {
    if (line.find("QUILLMERE_CONNECTOR_PORT") == std::string::npos) continue;
    return failed("QUILLMERE_CONNECTOR_PORT is not used: " + line,
                  "set it to a port from 1025 to 65535, or unset it");
  }
  return std::nullopt;
}

DoctorCheck port_check(const settings::Paths& paths, const Json& settings, settings::LoadStatus status,
                       const std::optional<std::string>& variable) {
  // The settings are const, so indexing needs the member to be present; the loader has to supply
  // "port", and likewise "das_cmd" further down.
  const Json& value = settings["port"];
  const int port = value.is_number_integer() ? value.get<int>() : common::DEFAULT_PORT;
  const std::string where = "port " + std::to_string(port) + " on 127.0.0.1";
  // Probed as the server binds: on Windows a plain bind with SO_REUSEADDR succeeds beside another
  // program's listening socket, where the server's exclusive bind fails.
  if (server::port_free_for_server(port)) return passed(where + " is free for the link server");
  // Asked only once the port proved not to be free. A running connector is a pass, so running the
  // doctor beside it does not count as a failure.
  if (server::connector_already_running(port)) return passed(where + " is served by a connector that already runs");
  // Decides both halves of the failure: the advice must name the place the port really came from,
  // since editing the file would not change a port set by the variable.
  const bool from_variable = port_from_variable(settings, status, variable);
  return failed(where + " is in use by another program" +
                    (from_variable ? " (the port comes from QUILLMERE_CONNECTOR_PORT)" : ""),
                (from_variable ? std::string("set QUILLMERE_CONNECTOR_PORT to another port from 1025 to 65535")
                               : "set a different \"port\" in " + paths.CONFIG_PATH) +
                    ", and enter the same port in " + std::string(CONNECTOR_PORT_FIELD));
}

// One line per routed channel: a name that is no target, or what the backend finds of its window now.
void channel_checks(const settings::Paths& paths, const Json& settings, typing::SetupProbe& probe,
                    std::vector<DoctorCheck>& checks) {
  bool any_routed = false;
  for (const auto channel_name : common::LINK_CHANNELS) {
    const std::string channel(channel_name);
    const std::string target = routed_target(settings, channel);
    if (target == "off") continue;
    // Set before the name is judged, so a channel with an unknown target still counts as routed
    // and the closing "no channel is routed" line stays away.
    any_routed = true;
    const std::string lead = "links on channel " + channel + " go to ";
    if (!is_known_route(target)) {
      checks.push_back(failed(lead + common::quoted(target) +
                                  ", which is no known target: they type into whichever window has the focus",
                              "in \"channel_routing\" of " + paths.CONFIG_PATH + " use one of " +
                                  known_routes_text()));
      // An unknown name has its failure already and is not passed on to the backend's probe.
      continue;
    }
    std::optional<DoctorCheck> check =
        probe.target_check(lead + target, target, dispatch::resolve_match(target, settings));
    // The probe may have nothing to say about a target; the channel then gets no line but still
    // counts as routed.
    if (!check) continue;
    // A fresh install routes links without a channel to DAS: a trader without DAS switches that off.
    if (!check->ok && target == "das") {
      // Extends the backend's own advice, so the user reads one fix with both ways out, joined by
      // a semicolon.
      check->fix += "; if you do not use DAS Trader, set \"" + channel + "\" to \"off\" in \"channel_routing\" of " +
                    paths.CONFIG_PATH;
    }
    checks.push_back(*check);
  }
  if (!any_routed) {
    checks.push_back(passed("no channel is routed, so quillmere:// links type nothing (the web app's link "
                            "server does not need them)"));
  }
}

std::optional<DoctorCheck> das_check(const settings::Paths& paths, const Json& settings) {
  const Json& das_cmd = settings["das_cmd"];
  // Only a JSON true switches the channel on; the text "true" does not. The presence test comes
  // first because a const object must not be indexed by a missing name.
  const bool switched_on = das_cmd.is_object() && das_cmd.contains("enabled") && das_cmd["enabled"] == true;
  if (!switched_on) return std::nullopt;
  if (!das::das_cmd_enabled(settings)) {
    return failed("the DAS command channel is enabled, but its \"montage\" is not 1 to 32 letters, digits, "
                  "spaces, _ or -, so it is not used",
                  "correct \"montage\" in \"das_cmd\" of " + paths.CONFIG_PATH);
  }
  const das::DasSettings where = das::_das_settings(settings);
  const std::string address = where.host + ":" + std::to_string(where.port);
  std::optional<das::DasSocket> socket;
  // The range is tested before the port is narrowed to int. A port such as 70000 is never tried
  // and ends in the same failure as one that does not answer.
  if (where.port >= 1 && where.port <= 65535) {
    socket = das::_das_connect(where.host, static_cast<int>(where.port), where.timeout_s);
  }
  if (socket) {
    // The socket was opened only for this test, so it is closed before the result is returned.
    das::_das_close(*socket);
    return passed("the DAS command port " + address + " accepts connections");
  }
  return failed("the DAS command port " + address + " cannot be reached; das dispatches fall back to keystrokes",
                "start DAS Trader with its command interface on that port, or correct \"host\" and \"port\" in "
                "\"das_cmd\" of " + paths.CONFIG_PATH);
}

}  // namespace

// Loading must come first, as it fills the settings, the status and the kept lines that the later
// checks read. The order of the calls is the order of the printed lines.
std::vector<DoctorCheck> doctor_checks(const settings::Paths& paths, const DoctorSurroundings& surroundings) {
  std::vector<DoctorCheck> checks;
  KeptLines said;
  settings::LoadStatus status = settings::LoadStatus::loaded;
  const Json settings = settings::load_config(paths, said, &status);

  checks.push_back(settings_check(paths, status, said.lines));
  if (auto variable = port_variable_check(said.lines)) checks.push_back(*variable);
  checks.push_back(port_check(paths, settings, status, surroundings.port_variable));
  if (surroundings.registration != nullptr) {
    if (auto registration = protocol_registration_check(*surroundings.registration)) checks.push_back(*registration);
  }
  // The probe is handed a pointer to the local settings. Being declared after them, it is
  // destroyed before them.
  const std::unique_ptr<typing::SetupProbe> probe = surroundings.backend.setup_probe({paths.CONFIG_PATH, &settings});
  for (DoctorCheck& check : probe->system_checks()) checks.push_back(std::move(check));
  channel_checks(paths, settings, *probe, checks);
  if (auto das = das_check(paths, settings)) checks.push_back(*das);
  return checks;
}

std::string doctor_line(const DoctorCheck& check) {
  if (check.ok) return "\u2713 " + check.text;
  return "\u2717 " + check.text + " \u2014 fix: " + check.fix;
}

int doctor(const settings::Paths& paths, const DoctorSurroundings& surroundings) {
  const std::vector<DoctorCheck> checks = doctor_checks(paths, surroundings);
  std::string text;
  for (const DoctorCheck& check : checks) text += doctor_line(check) + "\n";
  // The count picks the wording and the exit status: 0 gives "All checks passed.", 1 gives "1
  // check failed." and 3 gives "3 checks failed."
  const auto failures = std::count_if(checks.begin(), checks.end(), [](const DoctorCheck& c) { return !c.ok; });
  text += failures == 0 ? std::string("All checks passed.\n")
                        : std::to_string(failures) + (failures == 1 ? " check" : " checks") + " failed.\n";
  print_text(text);
  return failures == 0 ? 0 : 1;
}

}  // namespace quillmere::app
