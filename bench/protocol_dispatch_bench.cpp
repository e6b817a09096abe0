// How long a protocol-URL dispatch takes on a real X desktop, and how that time splits between the
// program itself (start, settings, plan) and the xdotool processes it runs; and how long the program
// takes to start and answer --version.
//
// Usage: protocol_dispatch_bench [runs] [version-runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace {

using namespace std::chrono_literals;
using quillmere::common::ProcessResult;
using quillmere::common::system_process_runner;
using quillmere::testing_support::TempHome;
using quillmere::testing_support::XSession;
using Clock = std::chrono::steady_clock;

const std::string PROGRAM = QUILLMERE_PROGRAM;
const std::string URL = "quillmere://link/aapl?channel=red";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median, p90, min, max;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto rank = [&](double share) {
    std::size_t index = static_cast<std::size_t>(share * static_cast<double>(samples.size()) + 0.999999);
    return samples[std::clamp<std::size_t>(index, 1, samples.size()) - 1];
  };
  std::size_t n = samples.size();
  double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {median, rank(0.9), samples.front(), samples.back()};
}

void print(const char* label, const std::vector<double>& samples) {
  Figures f = figures(samples);
  std::printf("  %-44s median %7.1f ms   p90 %7.1f ms   min %7.1f   max %7.1f   (n=%zu)\n", label, f.median, f.p90,
              f.min, f.max, samples.size());
}

ProcessResult run(const std::vector<std::string>& argv) {
  ProcessResult result = system_process_runner().run(argv, 30s);
  if (!result.started) {
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0].c_str(), result.error.c_str());
    std::exit(1);
  }
  return result;
}

double timed_run(const std::vector<std::string>& argv, int expected_status) {
  auto start = Clock::now();
  ProcessResult result = run(argv);
  double ms = ms_since(start);
  if (result.exit_status != expected_status) {
    std::fprintf(stderr, "%s exited with %d, expected %d:\n%s%s\n", argv[1].c_str(), result.exit_status,
                 expected_status, result.out.c_str(), result.err.c_str());
    std::exit(1);
  }
  return ms;
}

// Moves the focus away from the target so that each dispatch has to activate it again.
void focus(const std::string& xdotool, const std::string& window) {
  run({xdotool, "windowactivate", "--sync", window});
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  const int version_runs = argc > 2 ? std::atoi(argv[2]) : 50;
  if (!XSession::missing_tools().empty()) {
    std::fprintf(stderr, "needs Xvfb, openbox, xterm and xdotool\n");
    return 1;
  }
  const std::string xdotool = *quillmere::common::find_executable("xdotool");

  TempHome home;  // HOME for every program run below
  // A plan without sleeps: type AAPL; enter.
  home.write_config(R"({"channel_routing": {"red": "tradingview"},
                        "target_options": {"tradingview": {"enter_delay_ms": 0}}})");
  XSession session;
  auto target = session.open_recording_window("TradingView");
  auto other = session.open_recording_window("Notes");

  std::printf("protocol_dispatch_bench: %s\n", PROGRAM.c_str());
  std::printf("plan: type AAPL; enter (xdotool type --delay %d per character)\n\n", 12);

  // Warm the caches once for each path measured.
  focus(xdotool, other.id);
  timed_run({PROGRAM, URL}, 0);

  // The three measurements take turns in each round, so that a change in the machine's load during
  // the run touches all of them alike.
  const char* path = std::getenv("PATH");
  const std::string tool_path = path ? path : "";
  const auto empty_folder = home.path() / "no-tools";
  std::filesystem::create_directory(empty_folder);

  std::vector<double> dispatch, own, search, activate, type, key, tool_total;
  for (int i = 0; i < runs; ++i) {
    // The whole dispatch: the program run from start to exit.
    focus(xdotool, other.id);
    dispatch.push_back(timed_run({PROGRAM, URL}, 0));

    // The same xdotool commands alone, each timed.
    focus(xdotool, other.id);
    auto start = Clock::now();
    auto step = Clock::now();
    ProcessResult found = run({xdotool, "search", "--name", "TradingView"});
    search.push_back(ms_since(step));
    std::string id = found.out.substr(0, found.out.find_first_of(" \t\r\n"));
    step = Clock::now();
    run({xdotool, "windowactivate", "--sync", id});
    activate.push_back(ms_since(step));
    step = Clock::now();
    run({xdotool, "type", "--clearmodifiers", "--delay", "12", "--", "AAPL"});
    type.push_back(ms_since(step));
    step = Clock::now();
    run({xdotool, "key", "Return"});
    key.push_back(ms_since(step));
    tool_total.push_back(ms_since(start));

    // The program's own share measured directly: the same dispatch with no xdotool on the search path
    // starts, loads the settings, builds the plan, looks for the tool and gives up (status 1).
    ::setenv("PATH", empty_folder.c_str(), 1);
    own.push_back(timed_run({PROGRAM, URL}, 1));
    ::setenv("PATH", tool_path.c_str(), 1);
  }
  // Each round typed AAPL and Return twice: once through the program, once through the tool alone.
  const std::size_t expected_lines = static_cast<std::size_t>(runs) * 2 + 1;
  std::string typed = XSession::read_recording(target.file, expected_lines * 5);
  std::size_t lines = static_cast<std::size_t>(std::count(typed.begin(), typed.end(), '\n'));

  std::vector<double> version;
  timed_run({PROGRAM, "--version"}, 0);
  for (int i = 0; i < version_runs; ++i) version.push_back(timed_run({PROGRAM, "--version"}, 0));

  std::printf("protocol-URL dispatch, whole program run (spawn to exit):\n");
  print("quillmere-connector quillmere://link/aapl?...", dispatch);
  std::printf("  lines read back from the window: %zu of %zu\n\n", lines, expected_lines);
  std::printf("xdotool processes alone, the same commands:\n");
  print("search --name TradingView", search);
  print("windowactivate --sync <id>", activate);
  print("type --clearmodifiers --delay 12 -- AAPL", type);
  print("key Return", key);
  print("all four", tool_total);
  std::printf("\nprogram's own share (start, settings, plan):\n");
  print("same run without xdotool on PATH", own);
  std::printf("  dispatch median - xdotool median:             %7.1f ms\n",
              figures(dispatch).median - figures(tool_total).median);
  std::printf("  dispatch min - xdotool min (least disturbed):  %7.1f ms\n\n",
              figures(dispatch).min - figures(tool_total).min);
  std::printf("start-up:\n");
  print("quillmere-connector --version", version);
  return 0;
}
