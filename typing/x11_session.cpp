/*
 * Bounds blocking display calls by letting a second thread cut the connection under them. The
 * calling thread moves or clears a shared deadline; the watcher, started by the first limit,
 * sleeps until that deadline changes or passes. A cut is final: the watcher exits and later limits
 * have no effect.
 */
#include "typing/x11_session.h"

#include <thread>

namespace quillmere::typing {

X11Session::X11Session(const X11Api& api, std::chrono::milliseconds answer_limit) : api_(api) {
  const X11Opened opened = api_.open_display(answer_limit);
  connection_ = opened.connection;
  opening_timed_out_ = opened.timed_out;
}

X11Session::~X11Session() {
  {
    const std::lock_guard<std::mutex> hold(watch_->lock);
    watch_->ending = true;
  }
  watch_->changed.notify_all();
  // `ending` was set under the lock, so a watcher waking from now on leaves its loop without using
  // the connection.
  if (connection_ != nullptr) api_.close_display(connection_);
}

void X11Session::answers_within(std::chrono::nanoseconds limit) {
  if (connection_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(watch_->lock);
    watch_->deadline = std::chrono::steady_clock::now() + limit;
  }
  if (!watching_) {
    watching_ = true;
    // The thread holds its own shared pointer, which keeps the mutex and flags alive after the
    // session is destroyed.
    std::thread(watch, watch_, &api_, connection_).detach();
  } else {
    watch_->changed.notify_all();
  }
}

void X11Session::no_answer_due() {
  {
    const std::lock_guard<std::mutex> hold(watch_->lock);
    watch_->deadline.reset();
  }
  watch_->changed.notify_all();
}

bool X11Session::was_cut() const {
  const std::lock_guard<std::mutex> hold(watch_->lock);
  return watch_->cut;
}

void X11Session::watch(const std::shared_ptr<Watch>& shared, const X11Api* api, X11Connection connection) {
  Watch& state = *shared;
  std::unique_lock<std::mutex> hold(state.lock);
  while (!state.ending && !state.cut) {
    if (!state.deadline) {
      state.changed.wait(hold);
      continue;
    }
    // Copied because wait_until releases the lock while sleeping, and no_answer_due may then reset
    // the optional.
    const auto deadline = *state.deadline;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Under the lock: the session cannot end, and close the connection, meanwhile.
      state.cut = true;
      api->cut(connection);
      break;
    }
    // Any wake-up rereads the state: a 2000 ms limit renewed after 1500 ms moves the cut from 2000
    // to 3500.
    state.changed.wait_until(hold, deadline);
  }
}

}  // namespace quillmere::typing
