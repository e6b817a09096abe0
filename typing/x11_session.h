#pragma once
// One display connection for one dispatch (or one doctor look), closed when the session ends, and a
// watch on it: an X server that stops answering would hold a call forever, so past the deadline the
// watch cuts the connection and the waiting call returns with nothing.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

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
  // What the session shares with its watching thread. The thread is not waited for: it may outlive the
  // session by a moment, and once the session has ended it touches neither the table nor the connection.
  struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool ending = false;
    bool cut = false;
  };
  static void watch(const std::shared_ptr<Watch>& shared, const X11Api* api, X11Connection connection);

  const X11Api& api_;
  X11Connection connection_ = nullptr;
  bool opening_timed_out_ = false;
  std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
  bool watching_ = false;
};

}  // namespace quillmere::typing
