// How long a link waits for another link's typing on a real X desktop. A link alone; two links started
// at the same moment (the one that gets the typing lock second waits for the first one's whole plan);
// and the hand-over: a link that waits while this program holds the typing lock, and how long after the
// lock is let go the link holds it.
//
// Usage: link_turns_bench [rounds]
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace {

using namespace std::chrono_literals;
using quillmere::testing_support::TempHome;
using quillmere::testing_support::XSession;
using Clock = std::chrono::steady_clock;

const std::string PROGRAM = QUILLMERE_PROGRAM;
constexpr auto HELD = 1000ms;  // long enough for the link to start and wait

double ms_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

void print(const char* label, const std::vector<double>& samples) {
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  std::printf("  %-52s median %7.1f ms   min %7.1f   max %7.1f   (n=%zu)\n", label, median(samples), *low, *high,
              samples.size());
}

// Links started at once; the time from the start to each one's exit, in the order they ended.
std::vector<double> run_links(const std::vector<std::string>& symbols, const quillmere::testing_support::EnvChanges& env) {
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  quillmere::testing_support::ChildSetup quiet;
  quiet.output_file = "/dev/null";
  for (const std::string& symbol : symbols) {
    pids.push_back(
        quillmere::testing_support::spawn_child({PROGRAM, "quillmere://link/" + symbol + "?channel=red"}, env, quiet));
  }
  std::vector<double> ended;
  for (std::size_t left = pids.size(); left > 0; --left) {
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, 0);
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "a link failed (status %d)\n", status);
      std::exit(1);
    }
    ended.push_back(ms_between(start, Clock::now()));
  }
  return ended;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (!XSession::missing_tools().empty()) {
    std::fprintf(stderr, "needs Xvfb, openbox, xterm and xdotool\n");
    return 1;
  }
  TempHome home;
  // TradingView's default plan: type the symbol, pause 0.35 s, Enter.
  home.write_config(R"({"channel_routing": {"red": "tradingview"}})");
  XSession session;
  auto target = session.open_recording_window("TradingView");
  const quillmere::testing_support::EnvChanges env = {{"HOME", home.path().string()}};
  const std::string lock_path = (home.path() / ".quillmere-connector.lock").string();
  const int lock = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);

  std::printf("link_turns_bench: %s\nplan: type the symbol; pause 0.35 s; Enter\n\n", PROGRAM.c_str());
  run_links({"AAPL"}, env);  // warm the caches

  std::vector<double> alone, first, second, waited, hand_over;
  for (int i = 0; i < rounds; ++i) {
    alone.push_back(run_links({"AAPL"}, env)[0]);

    const auto pair = run_links({"AAPL", "MSFT"}, env);
    first.push_back(pair[0]);
    second.push_back(pair[1]);
    waited.push_back(pair[1] - pair[0]);

    // The lock is let go while a link waits for it; then it is tried until someone else holds it.
    ::flock(lock, LOCK_EX);
    std::thread waiting_link([&] { run_links({"IBM"}, env); });
    std::this_thread::sleep_for(HELD);
    const auto let_go = Clock::now();
    ::flock(lock, LOCK_UN);
    while (::flock(lock, LOCK_EX | LOCK_NB) == 0) ::flock(lock, LOCK_UN);
    hand_over.push_back(ms_between(let_go, Clock::now()));
    waiting_link.join();
  }
  const std::size_t expected = static_cast<std::size_t>(rounds) * 19 + 5;
  const std::string typed = XSession::read_recording(target.file, expected);

  std::printf("link processes, start to exit:\n");
  print("one link alone", alone);
  print("two links started together: the first to end", first);
  print("two links started together: the second to end", second);
  print("the second's wait for the first's typing (second - first)", waited);
  print("hand-over: the lock let go until a waiting link holds it", hand_over);
  std::printf("  bytes read back from the window: %zu of %zu\n", typed.size(), expected);
  ::close(lock);
  return 0;
}
