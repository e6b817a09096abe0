#include "typing/linux_xdotool.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "common/log_safe.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "typing/fractional_seconds.h"
#include "typing/linux_setup.h"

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
    common::ProcessResult result = run({"search", "--name", _escape_search_pattern(alternative)}, COMMAND_LIMIT);
    note_search_failure(result);
    if (result.timed_out) return {};
    return split_white_space(common::utf8_with_replacement(result.out));
  }

  // Why the first failed search failed: the tool's own first line of standard error (quoted), its time
  // limit, or empty. A search that merely finds nothing exits non-zero without a word; one that cannot
  // reach the display says so, and that is the cause the user needs to see.
  const std::string& search_failure() const { return search_failure_; }

  // A failed type command, or nothing.
  std::optional<std::string> type(const std::string& text) {
    const milliseconds limit = type_limit(text);
    common::ProcessResult result =
        run({"type", "--clearmodifiers", "--delay", std::to_string(XDOTOOL_TYPE_DELAY_MS), text}, limit);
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

}  // namespace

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
                       common::ProcessRunner& runner, settings::Log& log, const common::Clock& clock) {
  std::optional<std::string> path = common::find_executable("xdotool");
  if (!path) {
    log.log("xdotool is not installed (sudo apt install xdotool) -- not typing");
    return {false, "xdotool_missing"};
  }
  Xdotool tool(*path, runner);

  if (!titles.empty()) {
    std::vector<std::string> ids;
    for (const std::string& alternative : titles) {
      ids = tool.search(alternative);
      if (!ids.empty()) break;
    }
    if (ids.empty()) {
      if (!tool.search_failure().empty()) log.log("xdotool search failed: " + tool.search_failure());
      log.log("xdotool found no window matching " + common::quoted_capped(titles, common::LOG_DETAIL_MAX));
      return {false, "window_not_found"};
    }
    // Whether the window manager confirmed the activation does not decide anything: the keys go out anyway.
    tool.run({"windowactivate", "--sync", ids.front()}, COMMAND_LIMIT);
  }

  for (const dispatch::PlanStep& step : plan) {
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
        if (step.seconds > 0) clock.sleep_for(from_seconds(step.seconds));
        break;
      case dispatch::PlanStep::Kind::enter:
        tool.run({"key", "Return"}, COMMAND_LIMIT);
        break;
    }
  }
  return {true, ""};
}

TypeResult XdotoolBackend::type(const TypingRequest& request, const Json& /*settings*/) {
  if (request.titles.empty() && request.focus_delay_s > 0) clock_.sleep_for(from_seconds(request.focus_delay_s));
  return _type_linux(request.titles, request.plan, runner_, log_, clock_);
}

std::string XdotoolBackend::method_name(const Json& /*settings*/) { return "Linux xdotool"; }

BackendStatus XdotoolBackend::status() {
  return {"linux-xdotool", common::find_executable("xdotool").has_value()};
}

std::vector<std::string> XdotoolBackend::start_warnings() {
  return linux_start_warnings(display_variable(), common::find_executable("xdotool").has_value());
}

std::unique_ptr<SetupProbe> XdotoolBackend::setup_probe(const SetupPlace& place) {
  return linux_setup_probe(runner_, display_variable(), place);
}

}  // namespace quillmere::typing
