// How long the Windows backend takes for "AAPL" into TradingView with the default settings, from the
// call to the last key event, split into its phases: window search, the look at the target's integrity
// level, raise, foreground wait, the SendInput calls and the plan's own pauses. Real user32 calls, timed around each; prints figures and
// asserts nothing.
//   windows_dispatch_bench.exe TARGET_WINDOW_EXE [RUNS]
// (bench/run_windows_dispatch_bench.sh runs it under Wine on a virtual X desktop.)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/utf16.h"
#include "dispatch/keystroke_plan.h"
#include "settings/settings.h"
#include "typing/windows_api.h"
#include "typing/windows_sendinput.h"

namespace {

using namespace quillmere;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class SilentLog final : public settings::Log {
 public:
  void log(std::string_view message) override { last = message; }
  std::string last;
};

// Moments of one call, taken by the wrapped table.
struct Marks {
  Clock::time_point enum_end{};
  Clock::time_point reach_end{};  // the raise's first call, right after the integrity look
  Clock::time_point raise_end{};
  Clock::time_point first_send{};
  Clock::time_point last_send_end{};
  double send_ms = 0;
  int attach_calls = 0;
  int send_calls = 0;
};

typing::WindowsApi timed(typing::WindowsApi real, Marks& marks) {
  typing::WindowsApi api = real;
  api.enum_windows = [real, &marks](const std::function<bool(typing::WindowHandle)>& visit) {
    real.enum_windows(visit);
    marks.enum_end = Clock::now();
  };
  api.attach_thread_input = [real, &marks](std::uint32_t from, std::uint32_t to, bool attach) {
    if (marks.attach_calls == 0) marks.reach_end = Clock::now();
    const bool result = real.attach_thread_input(from, to, attach);
    if (++marks.attach_calls == 2) marks.raise_end = Clock::now();
    return result;
  };
  api.send_input = [real, &marks](const std::vector<typing::KeyEvent>& events) {
    const auto start = Clock::now();
    if (marks.send_calls++ == 0) marks.first_send = start;
    const unsigned inserted = real.send_input(events);
    marks.last_send_end = Clock::now();
    marks.send_ms += ms_between(start, marks.last_send_end);
    return inserted;
  };
  return api;
}

struct Row {
  double search, reach, raise, wait, send, pauses, total;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print(const char* name, const std::vector<Row>& rows, double Row::*field) {
  std::vector<double> values;
  for (const Row& row : rows) values.push_back(row.*field);
  std::printf("%-18s median %8.2f ms   min %8.2f   max %8.2f\n", name, median(values),
              *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: windows_dispatch_bench TARGET_WINDOW_EXE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 20;

  // The stand-in TradingView window, with its received text going to a file beside this program's.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring received = std::wstring(temp) + L"quillmere-bench-received.txt";
  DeleteFileW(received.c_str());
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\" \"AAPL - TradingView\" \"" + received + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION target{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &target)) {
    std::fprintf(stderr, "cannot start the target window\n");
    return 1;
  }
  const std::wstring ready = received + L".ready";
  for (int i = 0; i < 1500 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);

  const Json& settings = settings::DEFAULT_CONFIG();
  const dispatch::TargetMatch match = dispatch::resolve_match("tradingview", settings);
  const dispatch::KeystrokePlan plan = dispatch::keystroke_plan("tradingview", "AAPL", settings, std::nullopt);
  SilentLog log;
  std::vector<Row> rows;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    Marks marks;
    const typing::WindowsApi api = timed(typing::native_windows_api(), marks);
    const auto start = Clock::now();
    const typing::TypeResult result =
        typing::_type_windows(api, common::steady_clock(), log, match.titles, match.executables, plan, settings);
    if (!result.ok) {
      ++failures;
      std::fprintf(stderr, "run %d: %s (%s)\n", run, result.reason.c_str(), log.last.c_str());
      continue;
    }
    const double between_sends = ms_between(marks.first_send, marks.last_send_end);
    rows.push_back({ms_between(start, marks.enum_end), ms_between(marks.enum_end, marks.reach_end),
                    ms_between(marks.reach_end, marks.raise_end),
                    ms_between(marks.raise_end, marks.first_send), marks.send_ms, between_sends - marks.send_ms,
                    ms_between(start, marks.last_send_end)});
    Sleep(100);  // let the window take the line before the next run
  }
  TerminateProcess(target.hProcess, 0);
  CloseHandle(target.hProcess);
  CloseHandle(target.hThread);

  std::printf("\"AAPL\" into \"AAPL - TradingView\", default settings (plan: %s), %d runs, %d failed\n",
              dispatch::describe_plan(plan).c_str(), runs, failures);
  if (rows.empty()) return 1;
  print("window search", rows, &Row::search);
  print("integrity look", rows, &Row::reach);
  print("raise", rows, &Row::raise);
  print("foreground wait", rows, &Row::wait);
  print("SendInput calls", rows, &Row::send);
  print("plan pauses", rows, &Row::pauses);
  print("total", rows, &Row::total);
  return 0;
}
