/*
 * Sends one dispatch through services passed in by the caller. The command channel is tried first
 * for an enabled "das" target, and keystrokes follow if it fails. For keystrokes the whole request
 * is prepared first, then a turn on the shared typing lock is awaited, and only a dispatch that
 * gets its turn reaches the backend. Failures on the typing path are logged and come back as a
 * result instead of an exception.
 */
#include "send/send.h"

#include <algorithm>

#include "common/log_safe.h"
#include "common/whole_number.h"
#include "dispatch/keystroke_plan.h"

namespace quillmere::send {
namespace {

double focus_delay_seconds(const Json& settings) {
  long long ms = 120;
  if (auto found = settings.find("focus_delay_ms"); found != settings.end()) {
    ms = common::read_whole_number(*found).value_or(120);
  }
  // The clamp works in milliseconds before the division: 9000 becomes 5.0 seconds, -5 becomes 0.
  return static_cast<double>(std::clamp(ms, 0LL, MAX_FOCUS_DELAY_MS)) / 1000.0;
}

// Why a dispatch that did not get its turn is not typed, for its log line.
std::string why_not_typed(TurnOutcome outcome, const TypingLock& lock) {
  // The caller asks only when the turn was not obtained, so anything but a timeout is reported as
  // a closed connection.
  if (outcome == TurnOutcome::timed_out) {
    return "another dispatch was still typing after " + std::to_string(lock.limit().count()) + " ms";
  }
  return "its connection closed while it waited for its turn";
}

}  // namespace

typing::TypeResult type_symbol_ex(std::string_view target, std::string_view symbol, const Json& settings,
                                  const std::optional<std::string>& exchange, const SendServices& services,
                                  const StillWanted& still_wanted) {
  try {
    dispatch::TargetMatch match = dispatch::resolve_match(target, settings);
    typing::TypingRequest request;
    // Building the plan before waiting keeps that work out of the locked time, and an exception
    // here never takes a turn.
    request.plan = dispatch::keystroke_plan(target, symbol, settings, exchange);
    request.titles = std::move(match.titles);
    request.executables = std::move(match.executables);
    // The pause travels with the request instead of being slept here, where it would pass before
    // the turn is obtained.
    request.focus_delay_s = focus_delay_seconds(settings);
    // The turn must stay a named local: it then lives until the function returns, after the
    // backend has finished. A temporary would end with this statement.
    const TypingTurn turn = services.typing_lock.wait_for_turn(still_wanted, services.log);
    if (turn.outcome() != TurnOutcome::ours) {
      services.log.log("not typing " + common::log_safe(symbol) + " -> " + common::log_safe(target) + ": " +
                       why_not_typed(turn.outcome(), services.typing_lock));
      // The caller sees the same reason as for any other exception here; only the log tells a
      // timeout from a closed connection.
      return {false, "typing_failed"};
    }
    return services.backend.type(request, settings);
  } catch (const std::exception& error) {
    services.log.log("typing failed: " + common::log_safe(error.what(), common::LOG_DETAIL_MAX));
  } catch (...) {
    services.log.log("typing failed: unknown error");
  }
  return {false, "typing_failed"};
}

bool type_symbol(std::string_view target, std::string_view symbol, const Json& settings,
                 const SendServices& services) {
  // Passes no still_wanted, so the default empty one applies.
  return type_symbol_ex(target, symbol, settings, std::nullopt, services).ok;
}

std::string typing_method_name(const Json& settings, const SendServices& services) {
  return services.backend.method_name(settings);
}

SendResult send_symbol(const dispatch::Dispatch& dispatch, const Json& settings, const SendServices& services,
                       const StillWanted& still_wanted) {
  // Started before the channel attempt, so the time of a typed dispatch includes a failed attempt
  // and the wait for its turn.
  const auto start = services.clock.now();
  if (dispatch.target == "das" && das::das_cmd_enabled(settings)) {
    das::DasSendResult sent = services.das.das_cmd_send(dispatch.symbol, settings, services.log);
    // Returns the channel's own time and never touches the typing lock.
    if (sent.ok) return {true, "", sent.ms, "DAS command channel"};
    services.log.log("DAS command channel unavailable (" + sent.reason + ") \u2014 falling back to keystrokes");
  }
  typing::TypeResult typed =
      type_symbol_ex(dispatch.target, dispatch.symbol, settings, dispatch.exchange, services, still_wanted);
  SendResult result;
  result.ms = common::whole_ms_between(start, services.clock.now());
  result.method = typing_method_name(settings, services);
  result.ok = typed.ok;
  // An empty reason from the backend is replaced, since an empty error stands for success.
  if (!typed.ok) result.error = typed.reason.empty() ? "typing_failed" : typed.reason;
  return result;
}

}  // namespace quillmere::send
