#include "machine_costs.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../bench_net.h"
#include "common/append_file.h"

namespace quillmere::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int SYSTEM_CALLS = 200000;
constexpr int HAND_OFFS = 20000;
constexpr int LOG_LINES = 20000;

double micros_each(Clock::duration span, int count) {
  return std::chrono::duration<double, std::micro>(span).count() / count;
}

double system_call_cost() {
  const auto start = Clock::now();
  for (int i = 0; i < SYSTEM_CALLS; ++i) ::syscall(SYS_getppid);
  return micros_each(Clock::now() - start, SYSTEM_CALLS);
}

// Two threads pass one byte back and forth, each blocked in read until the other writes.
double hand_off_cost() {
  int ends[4];
  if (::pipe(ends) != 0) return 0;
  Fd there_read(ends[0]), there_write(ends[1]);
  if (::pipe(ends + 2) != 0) return 0;
  Fd back_read(ends[2]), back_write(ends[3]);
  // Each side closes its own write end when it stops, so that the other never waits on a pipe nobody
  // will write to again.
  std::thread echo([&] {
    char byte = 0;
    for (int i = 0; i < HAND_OFFS; ++i) {
      if (::read(there_read.get(), &byte, 1) != 1 || ::write(back_write.get(), &byte, 1) != 1) break;
    }
    back_write.reset();
  });
  char byte = 'x';
  int done = 0;
  const auto start = Clock::now();
  for (; done < HAND_OFFS; ++done) {
    if (::write(there_write.get(), &byte, 1) != 1 || ::read(back_read.get(), &byte, 1) != 1) break;
  }
  const auto span = Clock::now() - start;
  there_write.reset();
  echo.join();
  return done == HAND_OFFS ? micros_each(span, 2 * HAND_OFFS) : 0;
}

// The connector's own append of a log line (its per-line path, without the once-a-second kind check),
// with a line of a dry-run link's length.
double log_line_cost(const std::string& folder) {
  const std::string path = folder + "/machine-costs.log";
  const std::string line = "2026-12-18 09:30:00 dry-run: would type AAPL into dastrader (channel 1)\n";
  int done = 0;
  const auto start = Clock::now();
  while (done < LOG_LINES && common::append_to_file(path, line, false) == common::AppendOutcome::appended) ++done;
  const auto span = Clock::now() - start;
  ::unlink(path.c_str());
  return done == LOG_LINES ? micros_each(span, LOG_LINES) : 0;
}

}  // namespace

MachineCosts measure_machine_costs(const std::string& folder) {
  return {system_call_cost(), hand_off_cost(), log_line_cost(folder)};
}

}  // namespace quillmere::bench
