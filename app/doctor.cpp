#include "app/doctor.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "app/bind_probe.h"
#include "app/channel_routing.h"
#include "app/port_source.h"
#include "app/print_text.h"
#include "common/build_info.h"
#include "common/link_names.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "das/das_channel.h"
#include "das/das_channel_internal.h"
#include "das/das_socket.h"
#include "dispatch/keystroke_plan.h"
#include "server/listener.h"
#include "settings/log.h"
#include "settings/settings.h"
#include "typing/linux_xdotool.h"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;

constexpr auto TOOL_LIMIT = 5s;
constexpr std::string_view CONNECTOR_PORT_FIELD =
    "Quillmere -> Settings -> Open tickers in -> Advanced -> Connector port";

// Keeps the lines that loading the settings would log, so that the doctor writes nothing to the log
// file and can show them in its own words.
class KeptLines final : public settings::Log {
 public:
  void log(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

const std::string* line_starting(const std::vector<std::string>& lines, std::string_view start) {
  for (const auto& line : lines) {
    if (line.starts_with(start)) return &line;
  }
  return nullptr;
}

DoctorCheck passed(std::string text) { return {true, std::move(text), ""}; }
DoctorCheck failed(std::string text, std::string fix) { return {false, std::move(text), std::move(fix)}; }

std::string trimmed(const std::string& bytes) {
  return std::string(common::strip_white_space(common::utf8_with_replacement(bytes)));
}

std::string first_line(const std::string& bytes) {
  const std::string text = trimmed(bytes);
  return text.substr(0, text.find('\n'));
}

// What the tool said when it failed, for a check's text.
std::string tool_complaint(const common::ProcessResult& result) {
  if (result.timed_out) return "xdotool did not answer within 5 s";
  const std::string said = first_line(result.err);
  return said.empty() ? "xdotool exited with status " + std::to_string(result.exit_status) : common::quoted(said);
}

class Xdotool {
 public:
  Xdotool(std::string path, common::ProcessRunner& runner) : path_(std::move(path)), runner_(runner) {}
  common::ProcessResult run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), path_);
    return runner_.run(arguments, TOOL_LIMIT);
  }
  static bool ok(const common::ProcessResult& result) {
    return result.started && !result.timed_out && result.exit_status == 0;
  }

 private:
  std::string path_;
  common::ProcessRunner& runner_;
};

DoctorCheck settings_check(const settings::Paths& paths, settings::LoadStatus status, const std::vector<std::string>& said) {
  const std::string& file = paths.CONFIG_PATH;
  if (status == settings::LoadStatus::unreadable) {
    const std::string* line = line_starting(said, "config unreadable");
    return failed("settings file " + file + " cannot be used, so the defaults apply: " +
                      (line != nullptr ? *line : std::string("unreadable")),
                  "correct it (it must be JSON), or run quillmere-connector --init-config, which keeps it as " +
                      file + ".bak and writes the defaults");
  }
  if (const std::string* line = line_starting(said, "could not write config")) {
    return failed("settings file " + file + " is missing and could not be created: " + *line,
                  "make " + paths.home + " writable for your user");
  }
  if (status == settings::LoadStatus::created) {
    return passed("settings file " + file + " was missing; it now holds the defaults");
  }
  return passed("settings file " + file + " is readable");
}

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
  const Json& value = settings["port"];
  const int port = value.is_number_integer() ? value.get<int>() : common::DEFAULT_PORT;
  const std::string where = "port " + std::to_string(port) + " on 127.0.0.1";
  if (tcp_bind_probe(port)) return passed(where + " is free for the link server");
  if (server::connector_already_running(port)) return passed(where + " is served by a connector that already runs");
  const bool from_variable = port_from_variable(settings, status, variable);
  return failed(where + " is in use by another program" +
                    (from_variable ? " (the port comes from QUILLMERE_CONNECTOR_PORT)" : ""),
                (from_variable ? std::string("set QUILLMERE_CONNECTOR_PORT to another port from 1025 to 65535")
                               : "set a different \"port\" in " + paths.CONFIG_PATH) +
                    ", and enter the same port in " + std::string(CONNECTOR_PORT_FIELD));
}

// The checks that need the X display and xdotool: the Linux path.
void linux_checks(const settings::Paths& paths, const Json& settings, const DoctorSurroundings& surroundings,
                  std::vector<DoctorCheck>& checks) {
  const std::optional<std::string> path = common::find_executable("xdotool");
  std::optional<Xdotool> tool;
  if (path) tool.emplace(*path, surroundings.runner);

  bool display_ok = false;
  if (!surroundings.display) {
    checks.push_back(failed("DISPLAY is not set: there is no X11 desktop to type into",
                            "start the connector from your desktop session (a terminal there has DISPLAY set), "
                            "or set DISPLAY, e.g. DISPLAY=:0"));
  } else if (!tool) {
    checks.push_back(failed("display " + *surroundings.display + " was not checked: that needs xdotool",
                            "sudo apt install xdotool"));
  } else {
    const common::ProcessResult geometry = tool->run({"getdisplaygeometry"});
    display_ok = Xdotool::ok(geometry);
    if (display_ok) {
      std::string size = trimmed(geometry.out);
      std::replace(size.begin(), size.end(), ' ', 'x');
      checks.push_back(passed("display " + *surroundings.display + " is reachable (" + size + ")"));
    } else {
      checks.push_back(failed("display " + *surroundings.display + " cannot be reached: " + tool_complaint(geometry),
                              "run the connector in your X11 desktop session, where DISPLAY names that desktop "
                              "(echo $DISPLAY in a terminal there)"));
    }
  }

  if (display_ok) {
    // The window manager answers for the desktops it manages (an EWMH property of its own); without one,
    // the trading window cannot be brought to the front.
    const common::ProcessResult desktops = tool->run({"get_num_desktops"});
    if (Xdotool::ok(desktops)) {
      checks.push_back(passed("a window manager is running"));
    } else {
      checks.push_back(failed("no window manager answers on display " + *surroundings.display,
                              "log in to a desktop session, or start its window manager; without one the "
                              "trading window cannot be brought to the front"));
    }
  } else {
    checks.push_back(failed("the window manager was not checked: the display cannot be reached",
                            "see the display line above"));
  }

  if (!tool) {
    checks.push_back(failed("xdotool is not installed, so nothing can be typed", "sudo apt install xdotool"));
  } else {
    const common::ProcessResult version = display_ok ? tool->run({"version"}) : common::ProcessResult{};
    const std::string said = Xdotool::ok(version) ? first_line(version.out) : "";
    checks.push_back(passed((said.empty() ? std::string("xdotool") : said) + " is installed at " + *path));
  }

  bool any_routed = false;
  for (const auto channel_name : common::LINK_CHANNELS) {
    const std::string channel(channel_name);
    const std::string target = routed_target(settings, channel);
    if (target == "off") continue;
    any_routed = true;
    const std::string links = "links on channel " + channel + " go to ";
    if (!is_known_route(target)) {
      checks.push_back(failed(links + common::quoted(target) +
                                  ", which is no known target: they type into whichever window has the focus",
                              "in \"channel_routing\" of " + paths.CONFIG_PATH + " use one of " +
                                  known_routes_text()));
      continue;
    }
    const std::vector<std::string> titles = dispatch::resolve_match(target, settings).titles;
    if (titles.empty()) {
      checks.push_back(passed(links + target + ", which types into whichever window has the focus"));
      continue;
    }
    if (!display_ok) {
      checks.push_back(failed(links + target + ": its window was not looked for, the display cannot be reached",
                              "see the display line above"));
      continue;
    }
    std::string found;
    std::string complaint;
    for (const std::string& alternative : titles) {
      const common::ProcessResult search = tool->run({"search", "--name", typing::_escape_search_pattern(alternative)});
      if (!search.timed_out && search.exit_status != 0 && !trimmed(search.err).empty() && complaint.empty()) {
        complaint = tool_complaint(search);
      }
      const std::string ids = trimmed(search.out);
      if (!Xdotool::ok(search) || ids.empty()) continue;
      const std::string id = ids.substr(0, ids.find_first_of(" \t\r\n"));
      const common::ProcessResult name = tool->run({"getwindowname", id});
      found = Xdotool::ok(name) ? common::quoted(first_line(name.out)) : "with id " + id;
      break;
    }
    if (!found.empty()) {
      checks.push_back(passed(links + target + ": its window " + found + " is open"));
    } else {
      checks.push_back(failed(links + target + ": no window matching " + common::quoted(titles) + " is open" +
                                  (complaint.empty() ? "" : " (xdotool: " + complaint + ")"),
                              "start the trading application, or set \"" + target + "\" in \"window_titles\" of " +
                                  paths.CONFIG_PATH + " to a part of its window title"));
    }
  }
  if (!any_routed) {
    checks.push_back(passed("no channel is routed, so quillmere:// links type nothing (the web app's link "
                            "server does not need them)"));
  }
}

std::optional<DoctorCheck> das_check(const settings::Paths& paths, const Json& settings) {
  const Json& das_cmd = settings["das_cmd"];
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
  if (where.port >= 1 && where.port <= 65535) {
    socket = das::_das_connect(where.host, static_cast<int>(where.port), where.timeout_s);
  }
  if (socket) {
    das::_das_close(*socket);
    return passed("the DAS command port " + address + " accepts connections");
  }
  return failed("the DAS command port " + address + " cannot be reached; das dispatches fall back to keystrokes",
                "start DAS Trader with its command interface on that port, or correct \"host\" and \"port\" in "
                "\"das_cmd\" of " + paths.CONFIG_PATH);
}

}  // namespace

std::vector<DoctorCheck> doctor_checks(const settings::Paths& paths, const DoctorSurroundings& surroundings) {
  std::vector<DoctorCheck> checks;
  KeptLines said;
  settings::LoadStatus status = settings::LoadStatus::loaded;
  const Json settings = settings::load_config(paths, said, &status);

  checks.push_back(settings_check(paths, status, said.lines));
  if (auto variable = port_variable_check(said.lines)) checks.push_back(*variable);
  checks.push_back(port_check(paths, settings, status, surroundings.port_variable));
  if (surroundings.os_name != "Windows" && surroundings.os_name != "Darwin") {
    linux_checks(paths, settings, surroundings, checks);
  }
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
  const auto failures = std::count_if(checks.begin(), checks.end(), [](const DoctorCheck& c) { return !c.ok; });
  text += failures == 0 ? std::string("All checks passed.\n")
                        : std::to_string(failures) + (failures == 1 ? " check" : " checks") + " failed.\n";
  print_text(text);
  return failures == 0 ? 0 : 1;
}

}  // namespace quillmere::app
