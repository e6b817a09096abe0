/*
 * Collects the build's facts, the settings, two bind probes and the typing backend's status into
 * one JSON object, which self_check prints as indented text. The settings are loaded first because
 * the TCP probe needs their port. A failed probe or a backend that is not ready shows as false in
 * its row and does not stop the report.
 */
#include "app/self_check.h"

#include <filesystem>

#include "app/bind_probe.h"
#include "app/print_text.h"
#include "app/runtime_version.h"
#include "common/build_info.h"
#include "common/json_writer.h"
#include "common/os_name.h"
#include "common/utf8_path.h"
#include "settings/settings.h"

namespace quillmere::app {

Json self_check_report(const settings::Paths& paths, settings::Log& log, typing::TypingBackend& backend) {
  Json settings = settings::load_config(paths, log);
  const Json& port_value = settings["port"];
  // A port that is not an integer is replaced by the default, and the report then shows the port
  // that was probed, not the one stored.
  int port = port_value.is_number_integer() ? port_value.get<int>() : common::DEFAULT_PORT;
  bool tcp_ok = tcp_bind_probe(port);
  bool udp_ok = udp_bind_probe();
  const typing::BackendStatus typing = backend.status();
  std::error_code ignored;

  Json report = Json::object();
  report["app"] = "quillmere-connector";
  report["version"] = common::VERSION;
  report["os"] = common::os_name();
  report["os_release"] = common::os_release();
  report["arch"] = common::machine_name();
  report["runtime"] = runtime_version();
  report["frozen"] = common::IS_FROZEN;
  report["port"] = port;
  report["tcp_bind_ok"] = tcp_ok;
  report["udp_bind_ok"] = udp_ok;
  report["loopback"] = "127.0.0.1";
  report["typing_backend"] = typing.name;
  report["typing_ready"] = typing.ready;
  report["config_path"] = paths.CONFIG_PATH;
  // With an error code passed in, a path that cannot be examined counts as false instead of
  // throwing and losing the report.
  report["config_exists"] = std::filesystem::is_regular_file(common::utf8_path(paths.CONFIG_PATH), ignored);
  // Beside the rows every system reports: how the Linux backend finds windows.
  if (!typing.window_search.empty()) report["typing_window_search"] = typing.window_search;
  return report;
}

int self_check(const settings::Paths& paths, settings::Log& log, typing::TypingBackend& backend) {
  print_text(common::to_json_indented(self_check_report(paths, log, backend)) + "\n");
  return 0;
}

}  // namespace quillmere::app
