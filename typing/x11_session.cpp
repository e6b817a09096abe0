#include "typing/x11_session.h"

namespace quillmere::typing {

X11Session::X11Session(const X11Api& api, std::chrono::milliseconds answer_limit) : api_(api) {
  const X11Opened opened = api_.open_display(answer_limit);
  connection_ = opened.connection;
  opening_timed_out_ = opened.timed_out;
}

X11Session::~X11Session() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (connection_ != nullptr) api_.close_display(connection_);
}

void X11Session::answers_within(std::chrono::nanoseconds limit) {
  if (connection_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    deadline_ = std::chrono::steady_clock::now() + limit;
  }
  if (!watcher_.joinable()) {
    watcher_ = std::thread([this] { watch(); });
  } else {
    changed_.notify_all();
  }
}

void X11Session::no_answer_due() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    deadline_.reset();
  }
  changed_.notify_all();
}

bool X11Session::was_cut() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return cut_;
}

void X11Session::watch() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!ending_ && !cut_) {
    if (!deadline_) {
      changed_.wait(hold);
      continue;
    }
    const auto deadline = *deadline_;
    if (std::chrono::steady_clock::now() >= deadline) {
      cut_ = true;
      api_.cut(connection_);
      break;
    }
    changed_.wait_until(hold, deadline);
  }
}

}  // namespace quillmere::typing
