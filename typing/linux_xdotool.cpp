#include "typing/linux_xdotool.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/log_safe.h"
#include "common/printable.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "typing/focus_settings.h"
#include "typing/focus_wait.h"
#include "typing/fractional_seconds.h"
#include "typing/linux_setup.h"
#include "typing/x11_target.h"

namespace quillmere::typing {
namespace {

using std::chrono::milliseconds;

// Without a window manager, "windowactivate --sync" never returns, and a stuck X server stalls every
// command: each one gets a limit, after which it counts as failed.
constexpr milliseconds COMMAND_LIMIT{3000};
constexpr milliseconds TYPE_BASE_LIMIT{2000};
constexpr milliseconds TYPE_PER_CHAR_LIMIT{50};

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while ((pos = text.find_first_not_of(WHITE_SPACE, pos)) != std::string_view::npos) {
    auto end = text.find_first_of(WHITE_SPACE, pos);
    words.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end;
  }
  return words;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    common::next_code_point(text, pos);
    ++count;
  }
  return count;
}

std::string first_word(const std::string& out) {
  std::vector<std::string> words = split_white_space(common::utf8_with_replacement(out));
  return words.empty() ? std::string() : words.front();
}

milliseconds type_limit(const std::string& text) {
  return TYPE_BASE_LIMIT + TYPE_PER_CHAR_LIMIT * static_cast<long long>(code_points(text));
}

class Xdotool {
 public:
  Xdotool(std::string path, common::ProcessRunner& runner) : path_(std::move(path)), runner_(runner) {}

  common::ProcessResult run(std::vector<std::string> arguments, milliseconds limit) {
    arguments.insert(arguments.begin(), path_);
    common::ProcessResult result = runner_.run(arguments, limit);
    if (!result.started) throw BackendError(result.error);
    return result;
  }

  // The window ids a search printed; none when it ran out of time.
  std::vector<std::string> search(const std::string& alternative) {
    common::ProcessResult result = run({"search", "--name", _search_pattern(alternative)}, COMMAND_LIMIT);
    note_search_failure(result);
    if (result.timed_out) return {};
    return split_white_space(common::utf8_with_replacement(result.out));
  }

  // Why the first failed search failed: the tool's own first line of standard error (quoted), its time
  // limit, or empty. A search that merely finds nothing exits non-zero without a word; one that cannot
  // reach the display says so, and that is the cause the user needs to see.
  const std::string& search_failure() const { return search_failure_; }

  // Whether the window holds the focus: the focused window's client window is it, and where a window
  // manager keeps an active window, that is it too.
  bool in_front(const std::string& window) {
    common::ProcessResult focus = run({"getwindowfocus"}, COMMAND_LIMIT);
    if (focus.timed_out || focus.exit_status != 0 || first_word(focus.out) != window) return false;
    common::ProcessResult active = run({"getactivewindow"}, COMMAND_LIMIT);
    if (active.timed_out) return false;
    // Without a window manager that keeps _NET_ACTIVE_WINDOW, the tool refuses to answer: the focus decides.
    if (active.exit_status != 0) return true;
    return first_word(active.out) == window;
  }

  // A failed type command, or nothing.
  std::optional<std::string> type(const std::string& text) {
    const milliseconds limit = type_limit(text);
    // "--" ends the options: the rest of a split symbol such as C-J starts with "-" and is text, not an option.
    common::ProcessResult result =
        run({"type", "--clearmodifiers", "--delay", std::to_string(XDOTOOL_TYPE_DELAY_MS), "--", text}, limit);
    if (result.timed_out) return "timed out after " + std::to_string(limit.count()) + " ms";
    if (result.exit_status != 0) {
      return std::string(common::strip_white_space(common::utf8_with_replacement(result.err)));
    }
    return std::nullopt;
  }

 private:
  void note_search_failure(const common::ProcessResult& result) {
    if (!search_failure_.empty()) return;
    if (result.timed_out) {
      search_failure_ = "timed out after " + std::to_string(COMMAND_LIMIT.count()) + " ms";
      return;
    }
    if (result.exit_status == 0) return;
    const std::string err = common::utf8_with_replacement(result.err);
    for (std::size_t start = 0; start < err.size();) {
      const std::size_t end = std::min(err.find('\n', start), err.size());
      std::string_view line = common::strip_white_space(std::string_view(err).substr(start, end - start));
      if (!line.empty()) {
        search_failure_ = common::quoted_capped(line, common::LOG_DETAIL_MAX);
        return;
      }
      start = end + 1;
    }
  }

  std::string path_;
  common::ProcessRunner& runner_;
  std::string search_failure_;
};

bool needs_escape(char c) {
  static constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\v\f\r";
  return SPECIAL.find(c) != std::string_view::npos;
}

bool is_word_character(std::int32_t code_point) {
  return code_point >= 0 && common::is_letter_or_digit(static_cast<std::uint32_t>(code_point));
}

std::int32_t last_code_point(const std::string& text) {
  std::int32_t last = -1;
  for (std::size_t pos = 0; pos < text.size();) last = common::next_code_point(text, pos);
  return last;
}

void log_never_active(settings::Log& log, const std::string& window) {
  log.log("window " + window + " never became active \u2014 not typing");
}

void log_not_found(settings::Log& log, const std::vector<std::string>& titles) {
  log.log("xdotool found no window matching " + common::quoted_capped(titles, common::LOG_DETAIL_MAX));
}

// xdotool's search and activation, then its own look at the focus. The window goes into `window`.
TypeResult bring_to_front_with_xdotool(Xdotool& tool, const std::vector<std::string>& titles,
                                       settings::Log& log, const common::Clock& clock,
                                       const FocusSettings& focus, std::string& window) {
  std::vector<std::string> ids;
  for (const std::string& alternative : titles) {
    ids = tool.search(alternative);
    if (!ids.empty()) break;
  }
  if (ids.empty()) {
    if (!tool.search_failure().empty()) log.log("xdotool search failed: " + tool.search_failure());
    log_not_found(log, titles);
    return {false, "window_not_found"};
  }
  window = ids.front();
  // Whether the tool says it activated the window decides nothing: the focus is looked at below.
  tool.run({"windowactivate", "--sync", window}, COMMAND_LIMIT);
  const bool in_front = wait_until_in_front(
      clock, focus, [&]() -> std::optional<bool> { return tool.in_front(window); },
      [&](std::chrono::nanoseconds pause) { clock.sleep_for(pause); });
  if (!in_front) {
    log_never_active(log, common::log_safe(window));
    return {false, "focus_timeout"};
  }
  return {true, ""};
}

}  // namespace

std::string _search_pattern(const std::string& alternative) {
  std::string pattern = _escape_search_pattern(alternative);
  if (alternative.empty()) return pattern;
  std::size_t start = 0;
  if (is_word_character(common::next_code_point(alternative, start))) pattern = "(^|[^[:alnum:]])" + pattern;
  if (is_word_character(last_code_point(alternative))) pattern += "([^[:alnum:]]|$)";
  return pattern;
}

std::string _escape_search_pattern(const std::string& alternative) {
  std::string escaped;
  escaped.reserve(alternative.size() * 2);
  for (char c : alternative) {
    if (needs_escape(c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

TypeResult _type_linux(const std::vector<std::string>& titles, const dispatch::KeystrokePlan& plan,
                       common::ProcessRunner& runner, settings::Log& log, const common::Clock& clock,
                       const Json& settings, const X11Api* x11) {
  std::optional<std::string> path = common::find_executable("xdotool");
  if (!path) {
    log.log("xdotool is not installed (sudo apt install xdotool) -- not typing");
    return {false, "xdotool_missing"};
  }
  Xdotool tool(*path, runner);

  // Without title alternatives the keys go to whichever window has the focus, unchecked. With them, the
  // look that decides whether the raised window still holds the focus.
  std::function<bool()> holds_focus;
  std::string window_name;
  if (!titles.empty()) {
    const FocusSettings focus = focus_settings(settings);
    bool in_front = false;
    if (x11 != nullptr) {
      const X11Front front = x11_bring_to_front(*x11, clock, titles, focus);
      if (front.stalled) {
        log.log("the X display did not answer within " + std::to_string(X11_ANSWER_LIMIT.count()) + " ms");
      }
      switch (front.outcome) {
        case X11Front::Outcome::in_front:
          in_front = true;
          window_name = std::to_string(front.window);
          holds_focus = [x11, &log, window = front.window] {
            const std::optional<bool> holds = x11_holds_front(*x11, window);
            if (!holds) {
              log.log("the X display did not answer within " + std::to_string(X11_ANSWER_LIMIT.count()) + " ms");
            }
            return holds.value_or(false);
          };
          break;
        case X11Front::Outcome::not_found:
          log_not_found(log, titles);
          return {false, "window_not_found"};
        case X11Front::Outcome::never_active:
          log_never_active(log, std::to_string(front.window));
          return {false, "focus_timeout"};
        case X11Front::Outcome::no_display:
          break;  // xdotool's own search below
      }
    }
    if (!in_front) {
      TypeResult raised = bring_to_front_with_xdotool(tool, titles, log, clock, focus, window_name);
      if (!raised.ok) return raised;
      holds_focus = [&tool, &window_name] { return tool.in_front(window_name); };
    }
  }

  // The plan's pauses leave time for another window to take the focus (the user's click, a dialog): the
  // keys after a pause go out only while the target still holds it.
  bool looked_since_pause = true;
  for (const dispatch::PlanStep& step : plan) {
    if (step.kind == dispatch::PlanStep::Kind::sleep) {
      if (step.seconds > 0) {
        clock.sleep_for(from_seconds(step.seconds));
        looked_since_pause = false;
      }
      continue;
    }
    if (holds_focus && !looked_since_pause) {
      if (!holds_focus()) {
        log.log("window " + common::log_safe(window_name) + " is no longer active \u2014 not typing");
        return {false, "focus_timeout"};
      }
      looked_since_pause = true;
    }
    switch (step.kind) {
      case dispatch::PlanStep::Kind::escape:
        tool.run({"key", "Escape"}, COMMAND_LIMIT);
        break;
      case dispatch::PlanStep::Kind::select_all:
        tool.run({"key", "--clearmodifiers", "ctrl+a"}, COMMAND_LIMIT);
        break;
      case dispatch::PlanStep::Kind::type:
        if (auto failure = tool.type(step.text)) {
          log.log("xdotool type failed: " + common::log_safe(*failure, common::LOG_DETAIL_MAX));
          return {false, "typing_failed"};
        }
        break;
      case dispatch::PlanStep::Kind::sleep:
        break;  // taken above
      case dispatch::PlanStep::Kind::enter:
        tool.run({"key", "Return"}, COMMAND_LIMIT);
        break;
    }
  }
  return {true, ""};
}

TypeResult XdotoolBackend::type(const TypingRequest& request, const Json& settings) {
  if (request.titles.empty() && request.focus_delay_s > 0) clock_.sleep_for(from_seconds(request.focus_delay_s));
  // libX11 is loaded only when there is a window to find.
  const X11Api* x11_api = request.titles.empty() ? nullptr : x11().api.get();
  return _type_linux(request.titles, request.plan, runner_, log_, clock_, settings, x11_api);
}

const X11Load& XdotoolBackend::x11() {
  std::call_once(x11_once_, [this] { x11_ = load_x11_(); });
  return x11_;
}

std::string XdotoolBackend::method_name(const Json& /*settings*/) { return "Linux xdotool"; }

BackendStatus XdotoolBackend::status() {
  const WindowSearch search = window_search(x11(), display_variable());
  return {"linux-xdotool", common::find_executable("xdotool").has_value(),
          search.in_process ? "libx11" : "xdotool"};
}

std::vector<std::string> XdotoolBackend::start_warnings() {
  const std::optional<std::string> display = display_variable();
  return linux_start_warnings(display, common::find_executable("xdotool").has_value(),
                              window_search(x11(), display));
}

std::unique_ptr<SetupProbe> XdotoolBackend::setup_probe(const SetupPlace& place) {
  return linux_setup_probe(runner_, display_variable(), place, x11());
}

}  // namespace quillmere::typing
