#include "send/typing_lock.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/log_safe.h"

namespace quillmere::send {
namespace {

using steady = std::chrono::steady_clock;

// A dispatch that waited behind another of this process lets this much time pass before it takes the
// session lock: a link process waiting for that lock tries it every few milliseconds and would never
// find it free while this process has one dispatch after another to type.
constexpr std::chrono::milliseconds OTHER_PROCESSES_FIRST{5};

std::chrono::milliseconds left_until(steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
  return std::max(left, std::chrono::milliseconds{0});
}

// A check that cannot tell counts as "still wanted": the dispatch is typed, as it would be without one.
bool wanted(const StillWanted& still_wanted) noexcept {
  try {
    return !still_wanted || still_wanted();
  } catch (...) {
    return true;
  }
}

}  // namespace

TypingTurn::TypingTurn(TypingTurn&& other) noexcept
    : outcome_(other.outcome_), owner_(std::exchange(other.owner_, nullptr)), session_held_(other.session_held_) {}

TypingTurn::~TypingTurn() {
  if (owner_ != nullptr) owner_->end_turn(session_held_);
}

TypingLock::TypingLock(std::unique_ptr<SessionLock> session, std::chrono::milliseconds limit)
    : session_(std::move(session)), limit_(limit) {}

void TypingLock::leave_queue(std::uint64_t ticket) {
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
  changed_.notify_all();  // the one behind may now be first
}

void TypingLock::end_turn(bool session_held) {
  if (session_held) session_->release();
  const std::lock_guard<std::mutex> hold(lock_);
  busy_ = false;
  changed_.notify_all();
}

TypingTurn TypingLock::wait_for_turn(const StillWanted& still_wanted, settings::Log& log) {
  const auto deadline = steady::now() + limit_;
  bool waited = false;

  // This process's dispatches, first come first served.
  std::unique_lock<std::mutex> hold(lock_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  while (busy_ || waiting_.front() != ticket) {
    waited = true;
    const auto now = steady::now();
    if (now >= deadline) {
      leave_queue(ticket);
      return TypingTurn(TurnOutcome::timed_out, nullptr, false);
    }
    changed_.wait_until(hold, std::min(deadline, now + STILL_WANTED_EVERY));
    if (!busy_ && waiting_.front() == ticket) break;
    hold.unlock();
    const bool still = wanted(still_wanted);
    hold.lock();
    if (!still) {
      leave_queue(ticket);
      return TypingTurn(TurnOutcome::no_longer_wanted, nullptr, false);
    }
  }
  waiting_.pop_front();
  busy_ = true;
  hold.unlock();
  // From here on every way out, an exception included, ends the turn through this guard.
  TypingTurn turn(TurnOutcome::ours, this, false);
  if (waited && session_) std::this_thread::sleep_for(OTHER_PROCESSES_FIRST);

  // Then the user's other connector processes. Only the dispatch holding this process's turn gets here.
  while (session_) {
    const SessionLockTry tried = session_->try_take(std::min(STILL_WANTED_EVERY, left_until(deadline)));
    if (tried.outcome == SessionLockTry::Outcome::taken) {
      turn.session_held_ = true;
      session_problem_logged_ = false;
      break;
    }
    if (tried.outcome == SessionLockTry::Outcome::unusable) {
      if (!session_problem_logged_) {
        session_problem_logged_ = true;
        log.log("cannot use the typing lock " + common::log_safe(session_->name()) + " (" +
                common::log_safe(tried.detail, common::LOG_DETAIL_MAX) +
                ") \u2014 typing goes on without it: a link could type at the same moment as this program");
      }
      break;
    }
    waited = true;
    if (steady::now() >= deadline) return TypingTurn(TurnOutcome::timed_out, nullptr, false);
    if (!wanted(still_wanted)) return TypingTurn(TurnOutcome::no_longer_wanted, nullptr, false);
  }

  // A turn that came at once belongs to a click made a moment ago; one that came after a wait may
  // belong to a page that is gone by now.
  if (waited && !wanted(still_wanted)) return TypingTurn(TurnOutcome::no_longer_wanted, nullptr, false);
  return turn;
}

}  // namespace quillmere::send
