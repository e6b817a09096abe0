/*
 * Builds the program's real parts for a test and implements the fakes that can replace them.
 * ProgramParts creates its members in declaration order, which matters because later ones use
 * paths, log and backend; its destructor waits through InFlightLog until no counted log call is
 * running. RecordingLog and FakeClock guard their state with a mutex, so threads of the code under
 * test can share them with the test.
 */
#include "support/program_parts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/line_end.h"
#include "common/os_name.h"
#include "common/process.h"
#include "typing/backend_choice.h"

namespace quillmere::testing_support {

ProgramParts::ProgramParts()
    : paths(settings::paths_of_current_user()),
      log(paths.LOG_PATH, common::native_line_end()),
      backend(typing::typing_backend_for(common::os_name(),
                                         {common::system_process_runner(), log, common::steady_clock()})),
      das(das::native_das_socket_ops(), common::steady_clock()),
      typing_lock(send::native_session_lock(paths)),
      services{counted, das, *backend, common::steady_clock(), typing_lock} {}

ProgramParts::~ProgramParts() {
  // Going on would free the log under the call still inside it.
  if (!counted.wait_idle()) ADD_FAILURE() << "a log call was still running 10 s after the test";
}

void InFlightLog::log(std::string_view message) {
  in_flight_.fetch_add(1);
  inner_.log(message);
  // The last touch of this object: a waiter may destroy it as soon as the count is back to 0.
  in_flight_.fetch_sub(1);
}

// Polls, because a notification sent after the last fetch_sub would touch an object that may be
// gone.
bool InFlightLog::wait_idle() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (in_flight_.load() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RecordingLog::log(std::string_view message) {
  const std::lock_guard<std::mutex> hold(lock_);
  lines_.emplace_back(message);
}

std::vector<std::string> RecordingLog::lines() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

// lines() takes and releases the lock; holding it here as well would deadlock, as std::mutex is
// not recursive. The last line gets a line break too.
std::string RecordingLog::text() const {
  std::string joined;
  for (const std::string& line : lines()) joined += line + "\n";
  return joined;
}

void RecordingLog::clear() {
  const std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

common::Clock::time_point FakeClock::now() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return now_;
}

// Zero and negative requests are recorded too, but only a positive one moves time: after sleeps of
// 150 ms and 0, now() is 150 ms later and sleeps() has two entries.
void FakeClock::sleep_for(std::chrono::nanoseconds duration) const {
  const std::lock_guard<std::mutex> hold(lock_);
  sleeps_.push_back(duration);
  if (duration.count() > 0) now_ += duration;
}

void FakeClock::advance(std::chrono::nanoseconds duration) const {
  const std::lock_guard<std::mutex> hold(lock_);
  now_ += duration;
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return sleeps_;
}

}  // namespace quillmere::testing_support
