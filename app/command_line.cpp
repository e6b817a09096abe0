#include "app/command_line.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/banner.h"
#include "app/channel_routing.h"
#include "app/console.h"
#include "app/doctor.h"
#include "app/executable_path.h"
#include "app/link_failure_notice.h"
#include "app/port_source.h"
#include "app/print_text.h"
#include "app/process_setup.h"
#include "app/protocol_registration.h"
#include "app/self_check.h"
#include "app/start_checks.h"
#include "app/usage.h"
#include "common/build_info.h"
#include "common/clock.h"
#include "common/line_end.h"
#include "common/log_safe.h"
#include "common/os_name.h"
#include "common/process.h"
#include "common/quoted.h"
#include "common/system_error.h"
#include "common/utf8_path.h"
#include "das/das_channel.h"
#include "dispatch/validation.h"
#include "send/send.h"
#include "server/listener.h"
#include "settings/log.h"
#include "settings/paths.h"
#include "settings/settings.h"
#include "typing/backend_choice.h"

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;

bool has_argument(const std::vector<std::string>& arguments, std::string_view flag) {
  for (const auto& argument : arguments) {
    if (argument == flag) return true;
  }
  return false;
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Before an unreadable settings file is replaced by the defaults, it is kept beside them, so that the
// user's edits are not lost. Gives false when it could not be kept (the file is then left alone).
bool keep_unreadable_config(const settings::Paths& paths, settings::Log& log) {
  const std::string& path = paths.CONFIG_PATH;
  std::error_code ignored;
  if (!fs::is_regular_file(common::utf8_path(path), ignored)) return true;
  const std::string backup = path + ".bak";
  std::error_code failed;
  fs::rename(common::utf8_path(path), common::utf8_path(backup), failed);
  if (failed) {
    log.log("could not keep the unreadable config as " + backup + ": " +
            common::log_safe(common::error_code_text(failed), common::LOG_DETAIL_MAX) +
            " \u2014 left it untouched");
    return false;
  }
  log.log("kept the unreadable config as " + backup);
  return true;
}

int init_config(const settings::Paths& paths, settings::Log& log) {
  settings::LoadStatus status = settings::LoadStatus::loaded;
  const Json config = settings::load_config(paths, log, &status);
  if (status != settings::LoadStatus::unreadable || keep_unreadable_config(paths, log)) {
    settings::save_config(paths, config, log);
  }
  print_text("Config at " + paths.CONFIG_PATH + "\n");
  return 0;
}

// A link clicked in a browser has no terminal: a failure is also told where the trader can see it.
int dispatch_protocol_url(const std::string& url, const Json& config, const settings::Paths& paths,
                          const send::SendServices& services) {
  std::optional<dispatch::ProtocolLink> link = dispatch::parse_protocol_url(url);
  if (!link) {
    services.log.log("bad protocol URL: " + common::quoted_capped(url));
    tell_link_failure(bad_link_message(url, paths.LOG_PATH), services.backend);
    return 2;
  }
  const std::string target = routed_target(config, link->channel);
  if (target == "off") {
    services.log.log("channel " + link->channel + " routed off \u2014 nothing to do");
    return 0;
  }
  // A link has no start lines above it: the typo is named here, before it types into the focused window.
  if (auto warning = routing_warning(link->channel, target)) services.log.log(*warning);
  // Keystrokes only and no exchange, as type_symbol types; the reason is what the trader is told.
  const typing::TypeResult typed = send::type_symbol_ex(target, link->symbol, config, std::nullopt, services);
  services.log.log("protocol dispatch: " + link->symbol + " -> " + common::log_safe(target) +
                   (typed.ok ? " OK" : " FAILED"));
  if (typed.ok) return 0;
  tell_link_failure(link_failure_message(link->symbol, target, typed.reason, paths.LOG_PATH),
                    services.backend);
  return 1;
}

// Connection threads are detached and may still be running: the process ends here, after the last log
// line, without returning through the destructors of the objects those threads use. A console that took
// no more output may hold a thread in a write to standard output: then nothing is flushed, so that
// nothing waits on it.
[[noreturn]] void end_process(int status, bool flush = true) {
  if (flush) std::fflush(nullptr);
  std::_Exit(status);
}

// What would make typing fail or go astray, said once under the banner.
void log_start_warnings(const Json& config, typing::TypingBackend& backend, settings::Log& log) {
  for (const std::string& warning : backend.start_warnings()) log.log(warning);
  for (const std::string& warning : routing_warnings(config)) log.log(warning);
}

// How long the end of the server waits for a console that fell behind before it prints its last lines:
// a stop takes well under a second whatever the console does.
constexpr std::chrono::milliseconds CONSOLE_CATCH_UP{500};

[[noreturn]] void run_server(const Json& config, settings::LoadStatus load_status, bool first_run,
                             const settings::Paths& paths, const send::SendServices& services,
                             settings::FileLog& log) {
  const int port = config["port"].get<int>();
  server::ServeOutcome outcome;
  // The backend says which thread the accept loop gets (on macOS not the main one).
  services.backend.run_accept_loop([&] {
    outcome = server::serve(port, config, paths, services, [&] {
      // From the banner on, a console that stops reading must hold up neither the dispatches nor the
      // start: interrupts wait for the accept loop meanwhile, so a write that waited for ever here would
      // leave Ctrl+C without effect.
      log.echo_in_background();
      _print_banner(port, first_run, paths, log);
      log_start_warnings(config, services.backend, services.log);
    });
  });
  // What is printed from here on comes after every log line of the server, as it did while it ran.
  const bool console_caught_up = log.echo_in_foreground(CONSOLE_CATCH_UP);
  if (outcome.interrupted) {
    services.log.log("stopped");
    if (!console_caught_up) log.give_up_console();
    end_process(0, console_caught_up);
  }
  const bool already_running = server::connector_already_running(port);
  std::string message = already_running ? already_running_message(port)
                                        : could_not_start_message(port, outcome.error, paths.CONFIG_PATH);
  // The advice above names the settings file; when the port came from the environment, that is where
  // it must change.
  const std::optional<std::string> port_variable = environment_text("QUILLMERE_CONNECTOR_PORT");
  if (!already_running && port_from_variable(config, load_status, port_variable)) {
    message += port_variable_advice(*port_variable);
  }
  if (console_caught_up) print_text(message);
  services.log.log("startup failed: " + common::log_safe(outcome.error, common::LOG_DETAIL_MAX));
  if (!console_caught_up) {
    log.give_up_console();
    end_process(1, false);
  }
  _pause_if_windows();
  end_process(1);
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
    print_text("quillmere-connector " + std::string(common::VERSION) + "\n");
    return 0;
  }

  // Made once, here, and handed down: nothing later reads the home folder again.
  const settings::Paths paths = settings::paths_of_current_user();
  settings::FileLog log(paths.LOG_PATH, common::native_line_end());
  const common::Clock& clock = common::steady_clock();
  const std::string os = common::os_name();
  const std::unique_ptr<typing::TypingBackend> backend =
      typing::typing_backend_for(os, {common::system_process_runner(), log, clock});

  if (has_argument(arguments, "--self-check")) return self_check(paths, log, *backend);
  if (has_argument(arguments, "--init-config")) return init_config(paths, log);
  PrintStream printed;
  const RegistrationContext registration{common::system_process_runner(), log, printed, os, own_executable_path(),
                                         common::IS_FROZEN};
  if (has_argument(arguments, "--register-protocol")) return register_protocol(registration);
  if (has_argument(arguments, "--unregister-protocol")) return unregister_protocol(registration);
  // Beyond the five flags above, in their order: usage, then the checklist.
  if (has_argument(arguments, "--help") || has_argument(arguments, "-h")) {
    print_text(usage_text(paths));
    return 0;
  }
  if (has_argument(arguments, "--doctor")) {
    return doctor(paths, {environment_text("QUILLMERE_CONNECTOR_PORT"), *backend, &registration});
  }

  std::error_code ignored;
  const bool first_run = !fs::exists(common::utf8_path(paths.CONFIG_PATH), ignored);
  settings::LoadStatus load_status = settings::LoadStatus::loaded;
  const Json config = settings::load_config(paths, log, &load_status);
  das::DasChannel das(das::native_das_socket_ops(), clock);
  send::TypingLock typing_lock(send::native_session_lock(paths));
  const send::SendServices services{log, das, *backend, clock, typing_lock};

  if (std::optional<std::string> url = find_protocol_url(arguments)) {
    return dispatch_protocol_url(*url, config, paths, services);
  }
  if (os == "Windows") {
    _disable_quick_edit();
    _ensure_protocol_registered(registration);
  }
  run_server(config, load_status, first_run, paths, services, log);
}

}  // namespace quillmere::app
