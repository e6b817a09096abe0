#pragma once
// Host names looked up within a time limit. The system's resolver has no time limit of its own that we
// choose: a DNS server that never answers holds it for many seconds (20 with a common resolver set-up).
// So each lookup runs on a helper thread, and the caller waits for it only as long as its limit allows.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "das/das_socket.h"

namespace quillmere::das {

class DasNameLookup {
 public:
  // The blocking lookup, which may take as long as the resolver likes (the system's: _das_resolve_name).
  using Resolve = std::function<std::optional<DasAddresses>(const std::string& host, int port)>;

  // How long an answer that came after its caller had given up is kept for the next send. Without it, a
  // resolver slower than the channel's two tries would never be heard: every send would ask anew and give
  // up again. A name's addresses a minute old are still the ones to use.
  static constexpr std::chrono::steady_clock::duration LATE_ANSWER_KEPT = std::chrono::seconds(60);

  explicit DasNameLookup(Resolve resolve, std::chrono::steady_clock::duration late_answer_kept = LATE_ANSWER_KEPT)
      : resolve_(std::move(resolve)), late_answer_kept_(late_answer_kept) {}

  struct Answer {
    std::optional<DasAddresses> addresses;  // nothing when the name did not resolve (or not in time)
    bool timed_out = false;
  };

  // Waits at most timeout_s for the addresses of host. A lookup of the same host and port that is still
  // running (one whose caller ran out of time) is waited for again instead of starting another, so a
  // resolver that never answers holds at most one helper thread per name, whatever the number of sends.
  // Its answer, when it comes within LATE_ANSWER_KEPT of the next lookup, is that lookup's answer.
  Answer lookup(const std::string& host, int port, double timeout_s);

  // Lookups whose helper thread has not finished yet.
  std::size_t running();

 private:
  // Shared with the helper thread, which may outlive this object.
  struct Pending {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::chrono::steady_clock::time_point done_at;
    std::optional<DasAddresses> addresses;
  };

  static bool finished(Pending& pending);
  bool out_of_date(Pending& pending) const;

  const Resolve resolve_;
  const std::chrono::steady_clock::duration late_answer_kept_;
  std::mutex lock_;
  std::map<std::pair<std::string, int>, std::shared_ptr<Pending>> pending_;
};

}  // namespace quillmere::das
