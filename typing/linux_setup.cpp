/*
 * Checks whether typing through xdotool can work on this machine and words the outcome for the
 * user. LinuxSetupProbe settles at construction where xdotool is and whether windows can be found
 * through libX11; system_checks then tests the display, and target_check looks for a target's
 * window. The display test leaves its result in display_ok_, so system_checks has to run before
 * target_check, which would otherwise report an unreachable display for a target with titles.
 * window_search and linux_start_warnings also work without the probe.
 */
#include "typing/linux_setup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "common/quoted.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "typing/linux_xdotool.h"
#include "typing/x11_session.h"
#include "typing/x11_target.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;

// Applies to each xdotool run on its own, not to the whole check. probe_complaint writes the 5 s
// out in its text, so the two change together.
constexpr auto TOOL_LIMIT = 5s;

std::string probe_trimmed(const std::string& bytes) {
  return std::string(common::strip_white_space(common::utf8_with_replacement(bytes)));
}

// Trimming comes before the cut, so blank lines ahead of the text do not give an empty first line.
std::string probe_first_line(const std::string& bytes) {
  const std::string text = probe_trimmed(bytes);
  return text.substr(0, text.find('\n'));
}

// What the tool said when it failed, for a check's text.
std::string probe_complaint(const common::ProcessResult& result) {
  if (result.timed_out) return "xdotool did not answer within 5 s";
  const std::string said = probe_first_line(result.err);
  return said.empty() ? "xdotool exited with status " + std::to_string(result.exit_status) : common::quoted(said);
}

// Runs xdotool by the path found earlier and hands back the result whatever came of it; callers
// judge it with ok(), or read the error text of a failed run themselves.
class ProbeTool {
 public:
  ProbeTool(std::string path, common::ProcessRunner& runner) : path_(std::move(path)), runner_(runner) {}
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

// display_ok_ becomes true only after display_check has found both display_ and tool_ set, and
// this is what lets the other checks dereference them without asking. x11_ is a reference, so the
// X11Load must outlive the probe.
class LinuxSetupProbe final : public SetupProbe {
 public:
  // Members are initialised in the order they are declared: display_ takes over the moved string
  // before search_ reads it, so their declarations must keep that order.
  LinuxSetupProbe(common::ProcessRunner& runner, std::optional<std::string> display, SetupPlace place,
                  const X11Load& x11)
      : display_(std::move(display)),
        place_(std::move(place)),
        path_(common::find_executable("xdotool")),
        x11_(x11),
        search_(window_search(x11, display_)) {
    if (path_) tool_.emplace(*path_, runner);
  }

  std::vector<SetupCheck> system_checks() override {
    std::vector<SetupCheck> checks;
    // Has to come first: it sets the display_ok_ that the branches below read.
    checks.push_back(display_check());
    if (display_ok_) {
      // The window manager answers for the desktops it manages (an EWMH property of its own). Without one,
      // only the in-process search can bring the trading window to the front.
      if (ProbeTool::ok(tool_->run({"get_num_desktops"}))) {
        checks.push_back(passed_check("a window manager is running"));
      } else if (search_.in_process) {
        // The in-process search raises the window and gives it the input focus itself when nobody manages it.
        checks.push_back(passed_check("no window manager answers on display " + *display_ +
                                      "; the connector raises and focuses the trading window itself"));
      } else {
        checks.push_back(failed_check("no window manager answers on display " + *display_,
                                      "log in to a desktop session, or start its window manager; without one "
                                      "the trading window cannot be brought to the front"));
      }
    } else {
      checks.push_back(failed_check("the window manager was not checked: the display cannot be reached",
                                    "see the display line above"));
    }
    if (!tool_) {
      checks.push_back(failed_check("xdotool is not installed, so nothing can be typed", "sudo apt install xdotool"));
    } else {
      // The version is asked for only on a reachable display; otherwise said stays empty and the
      // line names plain xdotool.
      const common::ProcessResult version = display_ok_ ? tool_->run({"version"}) : common::ProcessResult{};
      const std::string said = ProbeTool::ok(version) ? probe_first_line(version.out) : "";
      checks.push_back(passed_check((said.empty() ? std::string("xdotool") : said) + " is installed at " + *path_));
    }
    // Either way works; the in-process search is the quick one.
    checks.push_back(passed_check(
        search_.in_process ? "windows are found and brought to the front through " +
                                 std::string(LIBX11_SONAME) + ", inside the connector"
                           : "windows are found and brought to the front with xdotool: " + search_.why_not));
    return checks;
  }

  std::optional<SetupCheck> target_check(const std::string& lead, const std::string& target,
                                         const dispatch::TargetMatch& match) override {
    // No titles means no window to look for, so this passes even when the display cannot be
    // reached.
    if (match.titles.empty()) return passed_check(lead + ", which types into whichever window has the focus");
    if (!display_ok_) {
      return failed_check(lead + ": its window was not looked for, the display cannot be reached",
                          "see the display line above");
    }
    // in_process is true only when the api was loaded, so the dereference below holds. An outcome
    // other than found and not_found goes on to xdotool's search.
    if (search_.in_process) {
      // The same search that a dispatch makes.
      const X11Search search = x11_find_window(*x11_.api, match.titles);
      if (search.outcome == X11Search::Outcome::found) {
        return passed_check(lead + ": its window " + common::quoted(search.title) + " is open");
      }
      if (search.outcome == X11Search::Outcome::not_found) {
        return failed_check(lead + ": no window matching " + common::quoted(match.titles) + " is open" +
                                (search.stalled ? " (the X display did not answer within " +
                                                      std::to_string(X11_ANSWER_LIMIT.count()) + " ms)"
                                                : ""),
                            open_the_target_fix(target, place_.config_path));
      }
    }
    std::string found;
    std::string complaint;
    for (const std::string& alternative : match.titles) {
      const common::ProcessResult search = tool_->run({"search", "--name", _search_pattern(alternative)});
      // A non-zero status with nothing on standard error is a search that found nothing. Only the
      // first real complaint is kept, and it is shown only if no alternative finds a window.
      if (!search.timed_out && search.exit_status != 0 && !probe_trimmed(search.err).empty() && complaint.empty()) {
        complaint = probe_complaint(search);
      }
      const std::string ids = probe_trimmed(search.out);
      if (!ProbeTool::ok(search) || ids.empty()) continue;
      // xdotool prints one id per line, so of 123 and 456 this takes 123, the window that a
      // dispatch through xdotool would raise too.
      const std::string id = ids.substr(0, ids.find_first_of(" \t\r\n"));
      const common::ProcessResult name = tool_->run({"getwindowname", id});
      // A window whose name cannot be read still counts as open and is reported by its id.
      found = ProbeTool::ok(name) ? common::quoted(probe_first_line(name.out)) : "with id " + id;
      break;
    }
    if (!found.empty()) return passed_check(lead + ": its window " + found + " is open");
    return failed_check(lead + ": no window matching " + common::quoted(match.titles) + " is open" +
                            (complaint.empty() ? "" : " (xdotool: " + complaint + ")"),
                        open_the_target_fix(target, place_.config_path));
  }

 private:
  // Sets display_ok_ as well as wording the check. DISPLAY and xdotool are asked about first
  // because the look at the display needs both.
  SetupCheck display_check() {
    if (!display_) {
      return failed_check("DISPLAY is not set: there is no X11 desktop to type into",
                          "start the connector from your desktop session (a terminal there has DISPLAY set), "
                          "or set DISPLAY, e.g. DISPLAY=:0");
    }
    if (!tool_) {
      return failed_check("display " + *display_ + " was not checked: that needs xdotool", "sudo apt install xdotool");
    }
    const common::ProcessResult geometry = tool_->run({"getdisplaygeometry"});
    display_ok_ = ProbeTool::ok(geometry);
    if (!display_ok_) {
      return failed_check("display " + *display_ + " cannot be reached: " + probe_complaint(geometry),
                          "run the connector in your X11 desktop session, where DISPLAY names that desktop "
                          "(echo $DISPLAY in a terminal there)");
    }
    std::string size = probe_trimmed(geometry.out);
    // xdotool prints width and height with a space between them: 1920 1080 becomes 1920x1080.
    std::replace(size.begin(), size.end(), ' ', 'x');
    return passed_check("display " + *display_ + " is reachable (" + size + ")");
  }

  std::optional<std::string> display_;
  SetupPlace place_;
  std::optional<std::string> path_;
  const X11Load& x11_;
  WindowSearch search_;
  std::optional<ProbeTool> tool_;
  bool display_ok_ = false;
};

}  // namespace

std::optional<std::string> display_variable() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::nullopt;
  return std::string(display);
}

// An actual attempt to open the display decides, made last since it needs both the library and a
// display name. A display that is slow to answer and one that cannot be opened get different
// texts.
WindowSearch window_search(const X11Load& x11, const std::optional<std::string>& display) {
  if (!x11.api) return {false, x11.problem};
  if (!display) return {false, "DISPLAY is not set"};
  const X11Session session(*x11.api, X11_ANSWER_LIMIT);
  if (session.is_open()) return {true, ""};
  if (session.opening_timed_out()) {
    return {false, "display " + *display + " did not answer within " +
                       std::to_string(X11_ANSWER_LIMIT.count()) + " ms"};
  }
  return {false, "libX11 cannot open display " + *display};
}

// Works from the facts it is given and looks at nothing itself. The first two warnings are
// independent, so both can appear; an empty result means there is nothing to warn about.
std::vector<std::string> linux_start_warnings(const std::optional<std::string>& display, bool xdotool_found,
                                              const WindowSearch& search) {
  std::vector<std::string> warnings;
  if (!display) {
    warnings.push_back(
        "DISPLAY is not set \u2014 xdotool cannot reach an X11 desktop, so every dispatch will fail; start the "
        "connector from your desktop session (quillmere-connector --doctor checks it)");
  }
  if (!xdotool_found) {
    warnings.push_back(
        "xdotool is not installed \u2014 every dispatch will fail with xdotool_missing (sudo apt install xdotool)");
  }
  // Without DISPLAY the line above says all.
  if (display && !search.in_process) {
    warnings.push_back(search.why_not + " \u2014 windows are found with xdotool search instead");
  }
  return warnings;
}

std::unique_ptr<SetupProbe> linux_setup_probe(common::ProcessRunner& runner,
                                              std::optional<std::string> display, const SetupPlace& place,
                                              const X11Load& x11) {
  return std::make_unique<LinuxSetupProbe>(runner, std::move(display), place, x11);
}

}  // namespace quillmere::typing
