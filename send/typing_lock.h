#pragma once
// One dispatch types at a time: first among this process's dispatches, in the order they came, then
// among all connector processes of the user (the session lock). The wait for both has one bound, and a
// dispatch whose page has gone while it waited gives up its place instead of typing into whatever window
// has the focus by then.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "send/session_lock.h"
#include "settings/log.h"

namespace quillmere::send {

// The longest a dispatch waits for its turn to type. It covers the longest focus delay (5 s) followed by
// the longest default plan (Webull's, about 0.7 s with the tool's own time) with room for several more
// default plans queued before it; a dispatch that waits longer fails instead of typing late.
inline constexpr std::chrono::milliseconds TYPING_WAIT_LIMIT{10'000};

// While a dispatch waits, how often it asks whether it is still wanted.
inline constexpr std::chrono::milliseconds STILL_WANTED_EVERY{50};

// False once the dispatch is no longer wanted (the page that sent it has closed its connection). Asked
// only while the dispatch waits and when its turn comes after a wait; never blocks. Empty: always wanted.
using StillWanted = std::function<bool()>;

enum class TurnOutcome {
  ours,              // type now; the turn ends when the TypingTurn goes away
  timed_out,         // the limit passed while another dispatch was still typing
  no_longer_wanted,  // the page went away while the dispatch waited
};

class TypingLock;

// The turn of one dispatch; it ends (both locks released) when this object goes away.
class TypingTurn {
 public:
  TypingTurn(TypingTurn&& other) noexcept;
  TypingTurn& operator=(TypingTurn&&) = delete;
  ~TypingTurn();

  TurnOutcome outcome() const { return outcome_; }

 private:
  friend class TypingLock;
  TypingTurn(TurnOutcome outcome, TypingLock* owner, bool session_held)
      : outcome_(outcome), owner_(owner), session_held_(session_held) {}

  TurnOutcome outcome_;
  TypingLock* owner_;  // set while the turn is held
  bool session_held_;
};

class TypingLock {
 public:
  // `session`: the lock shared with the user's other connector processes; none for this process alone.
  explicit TypingLock(std::unique_ptr<SessionLock> session = nullptr,
                      std::chrono::milliseconds limit = TYPING_WAIT_LIMIT);
  TypingLock(const TypingLock&) = delete;
  TypingLock& operator=(const TypingLock&) = delete;

  // Waits, at most the limit, until this dispatch may type. A session lock that cannot be used is logged
  // once (until it works again), and typing goes on under this process's lock alone.
  TypingTurn wait_for_turn(const StillWanted& still_wanted, settings::Log& log);

  std::chrono::milliseconds limit() const { return limit_; }

 private:
  friend class TypingTurn;
  void leave_queue(std::uint64_t ticket);  // lock_ held
  void end_turn(bool session_held);

  std::unique_ptr<SessionLock> session_;
  const std::chrono::milliseconds limit_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiting_;  // tickets in the order their dispatches came
  std::uint64_t next_ticket_ = 0;
  bool busy_ = false;                  // a dispatch holds the turn (or is taking the session lock)
  bool session_problem_logged_ = false;  // used only by the dispatch that holds the turn
};

}  // namespace quillmere::send
