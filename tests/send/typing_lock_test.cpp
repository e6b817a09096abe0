/*
 * Checks who may type at a given moment, first among threads that share one TypingLock, then
 * between this process and another that takes the same lock file. A TypingTurn holds the lock for
 * as long as the object lives, so tests end a turn by leaving a scope or resetting an optional.
 * Dispatcher runs a waiter on its own thread and shows its progress through atomics, which the
 * tests poll before their next step. OtherProcessLock plays the second process.
 */
#include "send/typing_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/paths.h"
#include "support/program_parts.h"
#include "support/temp_home.h"

namespace quillmere::send {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::RecordingLog;
using testing_support::TempHome;
using steady = std::chrono::steady_clock;

// Waits (up to 10 s) until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = steady::now() + 10s;
  while (!condition()) {
    if (steady::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A dispatch on a thread of its own: it waits for its turn, notes the order in which turns came, and
// holds its turn until the test lets it go.
class Dispatcher {
 public:
  // The lambda keeps references to the lock, the log, the order and its mutex, so these must
  // outlive the Dispatcher; the tests declare them first. The number is captured by value because
  // the parameter is gone once the constructor returns.
  Dispatcher(TypingLock& lock, RecordingLog& log, std::vector<int>& order, std::mutex& order_lock, int number)
      : thread_([&, number] {
          TypingTurn turn = lock.wait_for_turn(
              [this] {
                // The lock asks this only once it has to wait, so the flag tells a test that this
                // dispatch is queued and not merely started. The answer is read afresh at each
                // call, so a later page_goes_away() is noticed.
                asked_ = true;
                return wanted_.load();
              },
              log);
          // Outcome and order are written before decided_ is set, so a test that sees decided()
          // can rely on both.
          outcome_ = turn.outcome();
          if (turn.outcome() == TurnOutcome::ours) {
            const std::lock_guard<std::mutex> hold(order_lock);
            order.push_back(number);
          }
          // The turn is a local of this lambda and ends only when the lambda returns, so the loop
          // below is what keeps the lock held.
          decided_ = true;
          while (!let_go_) std::this_thread::sleep_for(1ms);
        }) {}
  // Letting go must come before the join, or a thread still in its holding loop would never end
  // and the join would hang.
  ~Dispatcher() {
    let_go();
    thread_.join();
  }

  // It has asked whether it is still wanted: it waits in the queue.
  bool waiting() const { return asked_ && !decided_; }
  bool decided() const { return decided_; }
  TurnOutcome outcome() const { return outcome_; }
  void page_goes_away() { wanted_ = false; }
  void let_go() { let_go_ = true; }

 private:
  std::atomic<bool> asked_{false};
  std::atomic<bool> wanted_{true};
  std::atomic<bool> decided_{false};
  std::atomic<bool> let_go_{false};
  std::atomic<TurnOutcome> outcome_{TurnOutcome::timed_out};
  // Declared last because members are built in this order: the thread starts in the constructor
  // and uses the atomics above at once.
  std::thread thread_;
};

TEST(TypingLock, TurnsComeOneAtATimeInTheOrderTheDispatchesCame) {
  TypingLock lock;
  RecordingLog log;
  std::vector<int> order;
  std::mutex order_lock;
  std::optional<TypingTurn> first(lock.wait_for_turn({}, log));
  ASSERT_EQ(first->outcome(), TurnOutcome::ours);

  std::vector<std::unique_ptr<Dispatcher>> waiting;
  for (int number = 1; number <= 4; ++number) {
    waiting.push_back(std::make_unique<Dispatcher>(lock, log, order, order_lock, number));
    // The next dispatcher is not started until this one is known to queue; otherwise the four
    // threads would race and the expected order 1, 2, 3, 4 would mean nothing.
    ASSERT_TRUE(eventually([&] { return waiting.back()->waiting(); })) << number;
  }
  first.reset();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_TRUE(eventually([&] { return waiting[i]->decided(); }));
    // The next one does not type while this one holds its turn.
    std::this_thread::sleep_for(20ms);
    {
      // With i = 0 the list must be just {1}: the pause gave dispatcher 2 time to add itself, had
      // the lock let it through.
      const std::lock_guard<std::mutex> hold(order_lock);
      EXPECT_EQ(order.size(), i + 1);
    }
    waiting[i]->let_go();
  }
  waiting.clear();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(TypingLock, AWaitBeyondTheLimitEndsWithoutATurnAndLeavesTheQueueWhole) {
  TypingLock lock(nullptr, 200ms);
  RecordingLog log;
  std::optional<TypingTurn> holder(lock.wait_for_turn({}, log));

  const auto start = steady::now();
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::timed_out);
  EXPECT_GE(steady::now() - start, 200ms);

  holder.reset();
  const auto again = steady::now();
  // A waiter that timed out but stayed in the queue would keep this call waiting, and the 100 ms
  // bound below would catch that. The turn is a temporary here and ends with the statement, so
  // nothing stays locked.
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::ours);
  EXPECT_LT(steady::now() - again, 100ms) << "a free lock is taken at once";
}

TEST(TypingLock, ADispatchWhosePageWentAwayGivesUpItsPlace) {
  TypingLock lock;
  RecordingLog log;
  std::vector<int> order;
  std::mutex order_lock;
  std::optional<TypingTurn> holder(lock.wait_for_turn({}, log));
  Dispatcher gone(lock, log, order, order_lock, 1);
  ASSERT_TRUE(eventually([&] { return gone.waiting(); }));
  Dispatcher behind(lock, log, order, order_lock, 2);
  ASSERT_TRUE(eventually([&] { return behind.waiting(); }));

  gone.page_goes_away();
  ASSERT_TRUE(eventually([&] { return gone.decided(); })) << "noticed while the holder still types";
  EXPECT_EQ(gone.outcome(), TurnOutcome::no_longer_wanted);
  EXPECT_FALSE(behind.decided());

  holder.reset();
  ASSERT_TRUE(eventually([&] { return behind.decided(); }));
  EXPECT_EQ(behind.outcome(), TurnOutcome::ours);
  EXPECT_EQ(order, std::vector<int>{2});
}

TEST(TypingLock, WhetherThePageIsThereMattersOnlyAfterAWait) {
  TypingLock lock;
  RecordingLog log;
  int asked = 0;
  // A free lock: the click is a moment old, and typed.
  EXPECT_EQ(lock.wait_for_turn(
                    [&] {
                      ++asked;
                      return false;
                    },
                    log)
                .outcome(),
            TurnOutcome::ours);
  EXPECT_EQ(asked, 0);

  // The page goes just as the holder ends: the turn that comes is not taken.
  std::vector<int> order;
  std::mutex order_lock;
  std::optional<TypingTurn> holder(lock.wait_for_turn({}, log));
  Dispatcher late(lock, log, order, order_lock, 1);
  ASSERT_TRUE(eventually([&] { return late.waiting(); }));
  late.page_goes_away();
  holder.reset();
  ASSERT_TRUE(eventually([&] { return late.decided(); }));
  EXPECT_EQ(late.outcome(), TurnOutcome::no_longer_wanted);
  // The late dispatcher still lives and keeps its TypingTurn object, so this also shows that a
  // turn with the outcome no_longer_wanted holds nothing.
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::ours) << "its turn was handed back";
}

// The session lock as another connector process sees it: its own open of the lock file.
class OtherProcessLock {
 public:
  // flock() ties a lock to the open file description, not to the process, so a second open of the
  // same path conflicts with the first even within one program. O_CREAT lets this object come
  // before the lock file exists.
  explicit OtherProcessLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {}
  ~OtherProcessLock() { ::close(fd_); }
  bool try_take() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void release() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

TEST(SessionLock, IsAFileBesideTheSettingsFile) {
  EXPECT_EQ(session_lock_path(settings::paths_under("/home/ann")), "/home/ann/.quillmere-connector.lock");
  EXPECT_EQ(session_lock_path(settings::paths_under("C:\\Users\\ann")), "C:\\Users\\ann/.quillmere-connector.lock");
}

TEST(SessionLock, ATurnHoldsTheLockFileAgainstOtherProcessesUntilItEnds) {
  TempHome home;
  const settings::Paths paths = settings::paths_under(home.path().string());
  TypingLock lock(native_session_lock(paths), 300ms);
  RecordingLog log;
  OtherProcessLock other(session_lock_path(paths));

  {
    const TypingTurn turn = lock.wait_for_turn({}, log);
    ASSERT_EQ(turn.outcome(), TurnOutcome::ours);
    EXPECT_FALSE(other.try_take()) << "held while this process types";
  }
  // This check also takes the lock, which sets up the wait that follows.
  ASSERT_TRUE(other.try_take()) << "released after the last key";

  // The other process types for longer than the limit.
  const auto start = steady::now();
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::timed_out);
  EXPECT_GE(steady::now() - start, 300ms);
  EXPECT_LT(steady::now() - start, 2s);

  // It ends within the limit: this one types right after it.
  std::thread finishes([&] {
    std::this_thread::sleep_for(100ms);
    other.release();
  });
  const auto waited_from = steady::now();
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::ours);
  EXPECT_GE(steady::now() - waited_from, 100ms);
  finishes.join();
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(SessionLock, APageThatGoesWhileAnotherProcessTypesDropsTheDispatch) {
  TempHome home;
  const settings::Paths paths = settings::paths_under(home.path().string());
  TypingLock lock(native_session_lock(paths));
  RecordingLog log;
  OtherProcessLock other(session_lock_path(paths));
  ASSERT_TRUE(other.try_take());

  std::atomic<bool> there{true};
  // std::launch::async forces a thread of its own; a deferred call would not begin until get(),
  // when the page is already gone, and no wait would be interrupted.
  auto outcome = std::async(std::launch::async, [&] {
    return lock.wait_for_turn([&] { return there.load(); }, log).outcome();
  });
  std::this_thread::sleep_for(100ms);
  there = false;
  const auto gone_at = steady::now();
  EXPECT_EQ(outcome.get(), TurnOutcome::no_longer_wanted);
  EXPECT_LT(steady::now() - gone_at, 1s) << "noticed long before the limit";
  other.release();
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::ours);
}

TEST(SessionLock, ALockPathThatCannotServeNeverBlocksTypingAndIsNeverWritten) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& lock_path, const fs::path& folder)> plant;
  };
  // The rows catch different careless opens: one that follows links would reach the other file or
  // create the missing one, and a plain read-only open of a FIFO blocks until a writer appears.
  const Row rows[] = {
      {"a link to another file",
       [](const fs::path& lock_path, const fs::path& folder) {
         testing_support::write_file(folder / "precious", "keep me");
         fs::create_symlink(folder / "precious", lock_path);
       }},
      {"a link to nowhere", [](const fs::path& lock_path,
                               const fs::path& folder) { fs::create_symlink(folder / "not-there", lock_path); }},
      {"a FIFO", [](const fs::path& lock_path, const fs::path&) { ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& lock_path, const fs::path&) { fs::create_directory(lock_path); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const settings::Paths paths = settings::paths_under(home.path().string());
    const fs::path lock_path = session_lock_path(paths);
    row.plant(lock_path, home.path());
    TypingLock lock(native_session_lock(paths), 200ms);
    RecordingLog log;
    const auto start = steady::now();
    for (int dispatch = 0; dispatch < 3; ++dispatch) {
      EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::ours);
    }
    // Below the 200 ms limit on purpose: even one dispatch that waited out the limit would break
    // it, and three are timed together.
    EXPECT_LT(steady::now() - start, 150ms) << "no wait for a lock that cannot be had";
    ASSERT_EQ(log.lines().size(), 1u) << "one line, not one per dispatch: " << log.text();
    EXPECT_TRUE(log.lines()[0].starts_with("cannot use the typing lock " + lock_path.string() + " (")) << log.text();
    EXPECT_TRUE(log.lines()[0].ends_with(
        ") \u2014 typing goes on without it: a link could type at the same moment as this program"))
        << log.text();
    EXPECT_FALSE(fs::exists(home.path() / "not-there")) << "nothing made where a link points";
    if (fs::exists(home.path() / "precious")) EXPECT_EQ(testing_support::read_file(home.path() / "precious"), "keep me");
  }
}

TEST(SessionLock, AnExistingLockFileIsUsedAsItIsAndANewOneIsPrivate) {
  TempHome home;
  const settings::Paths paths = settings::paths_under(home.path().string());
  const fs::path lock_path = session_lock_path(paths);
  TypingLock lock(native_session_lock(paths));
  RecordingLog log;
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::ours);
  struct stat info {};
  ASSERT_EQ(::stat(lock_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Whatever a file at the path holds stays as it is.
  fs::remove(lock_path);
  testing_support::write_file(lock_path, "some text");
  // The same lock object now meets a different file at its path. An open that truncated, or a
  // write of its own, would lose the text.
  EXPECT_EQ(lock.wait_for_turn({}, log).outcome(), TurnOutcome::ours);
  EXPECT_EQ(testing_support::read_file(lock_path), "some text");
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmere::send
