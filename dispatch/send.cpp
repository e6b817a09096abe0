/*
 * Sends one dispatch and reports success, duration and method. For the target "das" with its
 * command channel enabled, send_symbol tries that channel first and falls back to keystrokes if it
 * fails. The keystroke path derives window titles and a plan from the settings, may pause, and
 * then calls the Linux backend. Standard and unknown exceptions raised on that path are logged and
 * turned into a failed result.
 */
#include "dispatch/send.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/os_name.h"
#include "das/das_channel.h"
#include "dispatch/keystroke_plan.h"
#include "dispatch/whole_number.h"
#include "settings/log.h"
#include "typing/linux_xdotool.h"

#if defined(_WIN32) || defined(__APPLE__)
#error "This build has the Linux typing backend only; the Windows and macOS backends are not written yet."
#endif

namespace quillmere::dispatch {
namespace {

using Clock = std::chrono::high_resolution_clock;

// The cast truncates: 1.9 ms counts as 1.
long long whole_ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

double focus_delay_seconds(const Json& settings) {
  long long ms = 120;
  if (auto found = settings.find("focus_delay_ms"); found != settings.end()) {
    // A value that is no whole number falls back to the same 120 ms as a missing one.
    ms = read_whole_number(*found).value_or(120);
  }
  // Negative settings become zero, which skips the pause; 250 becomes 0.25.
  return static_cast<double>(std::max(0LL, ms)) / 1000.0;
}

}  // namespace

typing::TypeResult type_symbol_ex(std::string_view target, std::string_view symbol, const Json& settings,
                                  const std::optional<std::string>& exchange) {
  try {
    TargetMatch match = resolve_match(target, settings);
    KeystrokePlan plan = keystroke_plan(target, symbol, settings, exchange);
    double focus_delay = focus_delay_seconds(settings);
    // Without a window to activate, the user needs a moment to have the intended window focused.
    if (match.titles.empty() && focus_delay > 0) {
      // This blocks the calling thread for the whole delay.
      std::this_thread::sleep_for(std::chrono::duration<double>(focus_delay));
    }
    return typing::_type_linux(match.titles, plan);
  } catch (const std::exception& error) {
    settings::log(std::string("typing failed: ") + error.what());
  } catch (...) {
    settings::log("typing failed: unknown error");
  }
  // Reached only after one of the handlers above, since the try block itself returns.
  return {false, "typing_failed"};
}

// Types without an exchange and drops the failure reason.
bool type_symbol(std::string_view target, std::string_view symbol, const Json& settings) {
  return type_symbol_ex(target, symbol, settings, std::nullopt).ok;
}

std::string typing_method_name(const Json& /*settings*/) {
  if (common::os_name() == "Windows") return "Windows SendInput";
  return "Linux xdotool";
}

SendResult send_symbol(const Dispatch& dispatch, const Json& settings) {
  // Taken before the command channel is tried, so after a fallback the reported time includes the
  // failed attempt.
  const auto start = Clock::now();
  if (dispatch.target == "das" && das::das_cmd_enabled(settings)) {
    das::DasSendResult sent = das::das_cmd_send(dispatch.symbol, settings);
    // On success the time is the channel's own figure, not one measured from `start`.
    if (sent.ok) return {true, "", sent.ms, "DAS command channel"};
    settings::log("DAS command channel unavailable (" + sent.reason + ") \u2014 falling back to keystrokes");
  }
  typing::TypeResult typed = type_symbol_ex(dispatch.target, dispatch.symbol, settings, dispatch.exchange);
  SendResult result;
  result.ms = whole_ms_since(start);
  result.method = typing_method_name(settings);
  result.ok = typed.ok;
  // A failure always carries an error text, even if the backend gave no reason.
  if (!typed.ok) result.error = typed.reason.empty() ? "typing_failed" : typed.reason;
  return result;
}

}  // namespace quillmere::dispatch
