#include "app/self_check.h"

#include <cstdio>
#include <filesystem>

#include "app/bind_probe.h"
#include "app/runtime_version.h"
#include "common/json_writer.h"
#include "common/os_name.h"
#include "common/process.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace quillmere::app {

TypingBackendInfo typing_backend_info() {
  if (common::os_name() == "Windows") return {"windows-sendinput", true};
  return {"linux-xdotool", common::find_executable("xdotool").has_value()};
}

Json self_check_report() {
  Json settings = settings::load_config();
  const Json& port_value = settings["port"];
  int port = port_value.is_number_integer() ? port_value.get<int>() : settings::DEFAULT_PORT;
  bool tcp_ok = tcp_bind_probe(port);
  bool udp_ok = udp_bind_probe();
  TypingBackendInfo backend = typing_backend_info();
  std::error_code ignored;

  Json report = Json::object();
  report["app"] = "quillmere-connector";
  report["version"] = settings::VERSION;
  report["os"] = common::os_name();
  report["os_release"] = common::os_release();
  report["arch"] = common::machine_name();
  report["runtime"] = runtime_version();
  report["frozen"] = settings::IS_FROZEN;
  report["port"] = port;
  report["tcp_bind_ok"] = tcp_ok;
  report["udp_bind_ok"] = udp_ok;
  report["loopback"] = "127.0.0.1";
  report["typing_backend"] = backend.name;
  report["typing_ready"] = backend.ready;
  report["config_path"] = settings::CONFIG_PATH();
  report["config_exists"] = std::filesystem::is_regular_file(settings::CONFIG_PATH(), ignored);
  return report;
}

int self_check() {
  std::string text = common::to_json_indented(self_check_report()) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace quillmere::app
