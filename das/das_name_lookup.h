#pragma once
// Host names looked up within a time limit. The system's resolver has no time limit of its own that we
// choose: a DNS server that never answers holds it for many seconds (20 with a common resolver set-up).
// So each lookup runs on a helper thread, and the caller waits for it only as long as its limit allows.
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

  explicit DasNameLookup(Resolve resolve) : resolve_(std::move(resolve)) {}

  struct Answer {
    std::optional<DasAddresses> addresses;  // nothing when the name did not resolve (or not in time)
    bool timed_out = false;
  };

  // Waits at most timeout_s for the addresses of host. A lookup of the same host and port that is still
  // running (one whose caller ran out of time) is waited for again instead of starting another, so a
  // resolver that never answers holds at most one helper thread per name, whatever the number of sends.
  Answer lookup(const std::string& host, int port, double timeout_s);

  // Lookups whose helper thread has not finished yet.
  std::size_t running();

 private:
  // Shared with the helper thread, which may outlive this object.
  struct Pending {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::optional<DasAddresses> addresses;
  };

  static bool finished(Pending& pending);

  const Resolve resolve_;
  std::mutex lock_;
  std::map<std::pair<std::string, int>, std::shared_ptr<Pending>> pending_;
};

}  // namespace quillmere::das
