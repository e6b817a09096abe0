#pragma once
// One display connection for one dispatch (or one doctor look), closed when the session ends, and a
// watch on it: an X server that stops answering would hold a call forever, so past the deadline the
// watch cuts the connection and the waiting call returns with nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "typing/x11_api.h"

namespace quillmere::typing {

class X11Session {
 public:
  // Opens the display, waiting at most `answer_limit` for the server.
  X11Session(const X11Api& api, std::chrono::milliseconds answer_limit);
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  bool is_open() const { return connection_ != nullptr; }
  // The server did not answer the opening in time.
  bool opening_timed_out() const { return opening_timed_out_; }
  X11Connection connection() const { return connection_; }

  // Every call from now on must have its answer within `limit` (real time); otherwise the connection is cut.
  void answers_within(std::chrono::nanoseconds limit);
  // No call is waiting for the server (until the next answers_within).
  void no_answer_due();
  // The watch cut the connection.
  bool was_cut() const;

 private:
  void watch();

  const X11Api& api_;
  X11Connection connection_ = nullptr;
  bool opening_timed_out_ = false;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool ending_ = false;
  bool cut_ = false;
  std::thread watcher_;
};

}  // namespace quillmere::typing
