#include "app/command_line.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/banner.h"
#include "app/console.h"
#include "app/process_setup.h"
#include "app/protocol_registration.h"
#include "app/self_check.h"
#include "common/quoted.h"
#include "dispatch/send.h"
#include "dispatch/validation.h"
#include "server/listener.h"
#include "settings/build_info.h"
#include "settings/log.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;

void print_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool has_argument(const std::vector<std::string>& arguments, std::string_view flag) {
  for (const auto& argument : arguments) {
    if (argument == flag) return true;
  }
  return false;
}

// Before an unreadable settings file is replaced by the defaults, it is kept beside them, so that the
// user's edits are not lost. Gives false when it could not be kept (the file is then left alone).
bool keep_unreadable_config() {
  const std::string path = settings::CONFIG_PATH();
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return true;
  const std::string backup = path + ".bak";
  std::error_code failed;
  fs::rename(path, backup, failed);
  if (failed) {
    settings::log("could not keep the unreadable config as " + backup + ": " + failed.message() +
                  " \u2014 left it untouched");
    return false;
  }
  settings::log("kept the unreadable config as " + backup);
  return true;
}

int init_config() {
  settings::LoadStatus status = settings::LoadStatus::loaded;
  Json config = settings::load_config(&status);
  if (status != settings::LoadStatus::unreadable || keep_unreadable_config()) settings::save_config(config);
  print_line("Config at " + settings::CONFIG_PATH());
  return 0;
}

std::string routed_target(const Json& config, const std::string& channel) {
  auto routing = config.find("channel_routing");
  if (routing == config.end() || !routing->is_object()) return "off";
  auto member = routing->find(channel);
  // A routing entry that is not a text names no target: the channel counts as switched off.
  if (member == routing->end() || !member->is_string()) return "off";
  return member->get<std::string>();
}

int dispatch_protocol_url(const std::string& url, const Json& config) {
  std::optional<dispatch::ProtocolLink> link = dispatch::parse_protocol_url(url);
  if (!link) {
    settings::log("bad protocol URL: " + common::quoted(url));
    return 2;
  }
  const std::string target = routed_target(config, link->channel);
  if (target == "off") {
    settings::log("channel " + link->channel + " routed off \u2014 nothing to do");
    return 0;
  }
  bool typed = dispatch::type_symbol(target, link->symbol, config);
  settings::log("protocol dispatch: " + link->symbol + " -> " + target + (typed ? " OK" : " FAILED"));
  return typed ? 0 : 1;
}

int run_server(const Json& config, bool first_run) {
  const int port = config["port"].get<int>();
  server::ServeOutcome outcome = server::serve(port, config, [port, first_run] { _print_banner(port, first_run); });
  if (outcome.interrupted) {
    settings::log("stopped");
    return 0;
  }
  std::string message = server::connector_already_running(port) ? already_running_message(port)
                                                                 : could_not_start_message(port, outcome.error);
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fflush(stdout);
  settings::log("startup failed: " + outcome.error);
  _pause_if_windows();
  return 1;
}

}  // namespace

std::optional<std::string> find_protocol_url(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    std::string_view text = argument;
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    if (text.starts_with("quillmere://")) return std::string(text);
  }
  return std::nullopt;
}

int main(const std::vector<std::string>& argv) {
  prepare_process();
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (!argv[i].empty()) arguments.push_back(argv[i]);
  }

  if (has_argument(arguments, "--version")) {
    print_line("quillmere-connector " + std::string(settings::VERSION));
    return 0;
  }
  if (has_argument(arguments, "--self-check")) return self_check();
  if (has_argument(arguments, "--init-config")) return init_config();
  if (has_argument(arguments, "--register-protocol")) return register_protocol();
  if (has_argument(arguments, "--unregister-protocol")) return unregister_protocol();

  std::error_code ignored;
  const bool first_run = !fs::exists(settings::CONFIG_PATH(), ignored);
  const Json config = settings::load_config();

  if (std::optional<std::string> url = find_protocol_url(arguments)) return dispatch_protocol_url(*url, config);
  return run_server(config, first_run);
}

}  // namespace quillmere::app
