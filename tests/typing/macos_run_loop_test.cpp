// The main run loop over fake CoreFoundation functions: which thread turns it and in which mode, what
// happens without CoreFoundation, and the accept loop run beside it with interrupts held back from the
// main thread.
#include "typing/macos_run_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/program_parts.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using Lines = std::vector<std::string>;

// The fake run loops: the test's thread is the main thread; every other thread has a loop of its own.
struct FakeCoreFoundation {
  std::thread::id main_thread = std::this_thread::get_id();
  std::int32_t answer = RUN_LOOP_TIMED_OUT;  // what a turn gives unless stopped
  bool block_turns = false;                  // turns last their interval (or until stopped)

  // Guards the fields below while a turn and a stop may overlap. A blocked turn waits on
  // `changed`, which releases the lock so that a stop from another thread can get in. The tests
  // read the fields without it, after the call or thread that changed them has finished.
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
  bool stop_asked = false;
  std::vector<double> turns;         // the seconds each turn on the main thread was given
  int other_thread_turns = 0;
  int stops = 0;
  int interrupts_held_during_turns = 0;
  int interrupts_let_through_during_turns = 0;
};

// The CoreFoundation functions take no context argument, so the fakes reach the test's state
// through this pointer. It is set only between SetUp and TearDown; a fake called outside that span
// would dereference null.
FakeCoreFoundation* fake = nullptr;
int main_loop = 0;
// Thread-local, so each thread other than the main one gets its own address, which never equals
// that of main_loop.
thread_local int other_loop = 0;
const char DEFAULT_MODE[] = "kCFRunLoopDefaultMode";
// The real symbol is a variable that holds the mode, so a lookup gives the variable's address. The
// caller must read through it once: the turn's check compares pointers and fails if it is handed
// the address itself.
const void* const fake_kCFRunLoopDefaultMode = DEFAULT_MODE;

void* fake_CFRunLoopGetMain() { return &main_loop; }
void* fake_CFRunLoopGetCurrent() {
  return std::this_thread::get_id() == fake->main_thread ? static_cast<void*>(&main_loop) : &other_loop;
}

bool interrupts_held_here() {
  sigset_t mask;
  // With a null new set the call changes nothing and only reads the calling thread's mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
}

std::int32_t fake_CFRunLoopRunInMode(const void* mode, double seconds, std::uint8_t return_after_source) {
  EXPECT_EQ(mode, DEFAULT_MODE);
  EXPECT_EQ(return_after_source, 0);
  std::unique_lock<std::mutex> hold(fake->lock);
  if (std::this_thread::get_id() != fake->main_thread) {
    ++fake->other_thread_turns;
    return RUN_LOOP_TIMED_OUT;
  }
  fake->turns.push_back(seconds);
  // The conditional picks one of the two counters as an lvalue, so a turn raises exactly one of
  // them.
  ++(interrupts_held_here() ? fake->interrupts_held_during_turns : fake->interrupts_let_through_during_turns);
  if (!fake->block_turns) return fake->answer;
  fake->running = true;
  // The predicate also covers spurious wake-ups: a turn given 0.1 s ends early only if a stop was
  // asked, and otherwise reports a time-out after about 100 ms.
  const bool stopped = fake->changed.wait_for(hold, std::chrono::duration<double>(seconds), [] { return fake->stop_asked; });
  fake->running = false;
  // Cleared so that a request which ended this turn does not also end the next one at its start.
  fake->stop_asked = false;
  return stopped ? RUN_LOOP_STOPPED : RUN_LOOP_TIMED_OUT;
}

void fake_CFRunLoopStop(void* loop) {
  EXPECT_EQ(loop, &main_loop);
  std::lock_guard<std::mutex> hold(fake->lock);
  ++fake->stops;
  // A stop between turns is counted but not remembered, so it cannot shorten a turn that begins
  // later.
  if (fake->running) fake->stop_asked = true;
  fake->changed.notify_all();
}

template <typename Function>
void* address_of(Function* function) {
  return reinterpret_cast<void*>(function);
}

const std::string CF(CORE_FOUNDATION_PATH);

// `missing` takes either a library path, which makes open fail, or a symbol name, which makes that
// one lookup give null. `opened` records failed attempts too.
class FakeLibraries final : public MacOsLibraries {
 public:
  void* open(const std::string& path) override {
    opened.push_back(path);
    return path == CF && !missing.count(path) ? &handle_ : nullptr;
  }
  void* symbol(void*, const std::string& name) override {
    if (missing.count(name)) return nullptr;
    if (name == "CFRunLoopGetMain") return address_of(&fake_CFRunLoopGetMain);
    if (name == "CFRunLoopGetCurrent") return address_of(&fake_CFRunLoopGetCurrent);
    if (name == "CFRunLoopRunInMode") return address_of(&fake_CFRunLoopRunInMode);
    if (name == "CFRunLoopStop") return address_of(&fake_CFRunLoopStop);
    if (name == "kCFRunLoopDefaultMode") return const_cast<void*>(static_cast<const void*>(&fake_kCFRunLoopDefaultMode));
    return nullptr;
  }
  std::set<std::string> missing;
  Lines opened;

 private:
  int handle_ = 0;
};

class MacOsRunLoop : public ::testing::Test {
 protected:
  void SetUp() override { fake = &cf_; }
  void TearDown() override { fake = nullptr; }

  FakeCoreFoundation cf_;
  FakeLibraries libraries_;
  FakeClock clock_;
};

TEST_F(MacOsRunLoop, OnTheMainThreadAPauseTurnsTheMainRunLoopInTheDefaultMode) {
  MacOsMainRunLoop loop(libraries_);
  // The fake turn returns at once here, so it is the timed-out answer, not time really spent, that
  // tells pass to skip the sleep. The interval is handed over in seconds: 5 ms becomes 0.005.
  loop.pass(5ms, clock_);
  loop.pass(250ms, clock_);
  EXPECT_EQ(cf_.turns, (std::vector<double>{0.005, 0.25}));
  EXPECT_TRUE(clock_.sleeps().empty()) << "a turn that lasted its interval needs no sleep after it";
  EXPECT_EQ(libraries_.opened, Lines{CF}) << "loaded once";
}

TEST_F(MacOsRunLoop, ARunLoopThatComesBackAtOnceLeavesTheRestToASleep) {
  for (std::int32_t answer : {RUN_LOOP_FINISHED, RUN_LOOP_STOPPED}) {
    // A new clock for each answer, so that the list holds one sleep and not those of the earlier
    // case.
    FakeClock clock;
    cf_.answer = answer;
    MacOsMainRunLoop loop(libraries_);
    loop.pass(5ms, clock);
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{5ms}) << "case: " << answer;
  }
}

TEST_F(MacOsRunLoop, OffTheMainThreadOrWithoutCoreFoundationAPauseSleeps) {
  MacOsMainRunLoop loop(libraries_);
  std::thread([&] { loop.pass(5ms, clock_); }).join();
  EXPECT_TRUE(cf_.turns.empty());
  EXPECT_EQ(cf_.other_thread_turns, 0) << "another thread's run loop would not bring AppKit up to date";

  for (const char* missing : {"CoreFoundation", "CFRunLoopGetMain", "CFRunLoopGetCurrent", "CFRunLoopRunInMode",
                              "CFRunLoopStop", "kCFRunLoopDefaultMode"}) {
    FakeLibraries libraries;
    // The path stands in for the word "CoreFoundation" because open compares paths; the other five
    // entries are symbol names. Losing any one of the six is enough to make the loop unavailable.
    libraries.missing.insert(std::string(missing) == "CoreFoundation" ? CF : missing);
    MacOsMainRunLoop without(libraries);
    EXPECT_FALSE(without.available()) << "case: " << missing;
    without.pass(5ms, clock_);
  }
  EXPECT_TRUE(cf_.turns.empty());
  // One sleep from the other thread plus one for each of the six missing pieces makes seven.
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>(7, 5ms));
}

TEST_F(MacOsRunLoop, TheAcceptLoopRunsOnItsOwnThreadWhileTheMainThreadTurnsAndHoldsInterruptsBack) {
  cf_.block_turns = true;
  MacOsMainRunLoop loop(libraries_);
  // If the test's thread already held the signals, the checks for a hold below would pass without
  // run_beside doing anything.
  ASSERT_FALSE(interrupts_held_here());
  std::thread::id ran_on;
  bool held_in_work = false;
  const auto started = std::chrono::steady_clock::now();
  // The work writes to locals by reference, so run_beside must not return before the work has
  // ended.
  loop.run_beside([&] {
    ran_on = std::this_thread::get_id();
    held_in_work = interrupts_held_here();
    // Long enough for the main thread to be inside a turn when the work ends.
    std::this_thread::sleep_for(150ms);
  });
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(held_in_work) << "the work inherits the hold; its own wait lets interrupts through";
  EXPECT_GE(cf_.turns.size(), 1u);
  // With 150 ms of work and turns of 0.1 s, typically the first turn times out and the second is
  // cut short by the stop.
  for (double seconds : cf_.turns) EXPECT_DOUBLE_EQ(seconds, 0.1);
  EXPECT_EQ(cf_.interrupts_held_during_turns, static_cast<int>(cf_.turns.size()));
  EXPECT_EQ(cf_.interrupts_let_through_during_turns, 0);
  EXPECT_EQ(cf_.stops, 1) << "the end of the work stops the main run loop at once";
  EXPECT_FALSE(interrupts_held_here()) << "the hold ends with the call";
  EXPECT_LT(took, 5s);
}

// An exception that leaves a std::thread's function ends the process, so it has to be caught on
// the worker and rethrown on the caller. The signal mask must be put back on this path as well.
TEST_F(MacOsRunLoop, WhatEscapesTheAcceptLoopComesBackToTheCaller) {
  cf_.block_turns = true;
  MacOsMainRunLoop loop(libraries_);
  EXPECT_THROW(loop.run_beside([] { throw std::runtime_error("accept failed"); }), std::runtime_error);
  EXPECT_FALSE(interrupts_held_here());
}

TEST_F(MacOsRunLoop, AnEmptyModeDoesNotMakeTheMainThreadSpin) {
  cf_.answer = RUN_LOOP_FINISHED;
  MacOsMainRunLoop loop(libraries_);
  // block_turns stays false, so each turn comes back at once. At 100 ms a round, 350 ms of work
  // allows about four turns, well under the limit of 8.
  loop.run_beside([] { std::this_thread::sleep_for(350ms); });
  // At most one turn per TURN of sleep, and a few at the edges, where a spin would make thousands.
  EXPECT_LE(cf_.turns.size(), 8u);
}

TEST_F(MacOsRunLoop, WithoutCoreFoundationOrOffTheMainThreadTheWorkRunsOnTheCallingThread) {
  FakeLibraries libraries;
  libraries.missing.insert(CF);
  MacOsMainRunLoop without(libraries);
  std::thread::id ran_on;
  without.run_beside([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  MacOsMainRunLoop loop(libraries_);
  // The loop object is built on the main thread but used on another, so the choice must depend on
  // the thread that calls run_beside, not on the one that constructed it.
  std::thread([&] {
    const std::thread::id here = std::this_thread::get_id();
    loop.run_beside([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, here);
  }).join();
  EXPECT_TRUE(cf_.turns.empty());
}

}  // namespace
}  // namespace quillmere::typing
