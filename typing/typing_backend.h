#pragma once
// The one interface through which a dispatch reaches the keyboard of this system. There is one
// implementation per system (Linux xdotool, Windows SendInput, macOS); typing_backend_for picks it.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "dispatch/keystroke_plan.h"
#include "typing/setup_probe.h"
#include "typing/type_result.h"

namespace quillmere::typing {

// What one dispatch asks of a backend: the target's alternatives and the plan.
struct TypingRequest {
  std::vector<std::string> titles;       // title alternatives (on macOS: application-name alternatives)
  std::vector<std::string> executables;  // executable-name alternatives (used on Windows only)
  dispatch::KeystrokePlan plan;
  double focus_delay_s = 0.0;            // focus_delay_ms in seconds, at least 0
};

// The self-check's typing_backend and typing_ready.
struct BackendStatus {
  BackendStatus() = default;
  BackendStatus(std::string backend_name, bool is_ready, std::string search = {})
      : name(std::move(backend_name)), ready(is_ready), window_search(std::move(search)) {}

  std::string name;
  bool ready = false;
  std::string window_search;  // Linux: how windows are found, "libx11" or "xdotool"; empty elsewhere
};

class TypingBackend {
 public:
  virtual ~TypingBackend() = default;

  // Types the plan into the target. May throw when the backend cannot work at all (a tool that cannot
  // be started); the caller turns that into "typing_failed".
  virtual TypeResult type(const TypingRequest& request, const Json& settings) = 0;

  // The ack's method text for a dispatch typed with these settings.
  virtual std::string method_name(const Json& settings) = 0;

  // The self-check row of this backend.
  virtual BackendStatus status() = 0;

  // What would make every dispatch fail on this system, said once when the server starts.
  virtual std::vector<std::string> start_warnings() = 0;

  // The doctor's look at this system, for one run.
  virtual std::unique_ptr<SetupProbe> setup_probe(const SetupPlace& place) = 0;

  // Puts a failed link's reason in front of the user when no terminal shows the log (a link clicked in a
  // browser): the system's own way of showing a short notice. Never fails and never waits for the user.
  virtual void show_link_failure(const std::string& /*message*/) {}

  // Runs the link server's accept loop and returns once it has ended. A system whose desktop frameworks
  // keep their state up to date only on the main thread (macOS) runs it on a thread of its own and
  // gives the main thread to those frameworks meanwhile; everywhere else it runs on the calling thread.
  virtual void run_accept_loop(const std::function<void()>& accept_loop) { accept_loop(); }
};

}  // namespace quillmere::typing
