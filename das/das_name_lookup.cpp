#include "das/das_name_lookup.h"

#include <chrono>
#include <thread>

namespace quillmere::das {

bool DasNameLookup::finished(Pending& pending) {
  const std::lock_guard<std::mutex> held(pending.lock);
  return pending.done;
}

bool DasNameLookup::out_of_date(Pending& pending) const {
  const std::lock_guard<std::mutex> held(pending.lock);
  return pending.done && std::chrono::steady_clock::now() - pending.done_at > late_answer_kept_;
}

DasNameLookup::Answer DasNameLookup::lookup(const std::string& host, int port, double timeout_s) {
  std::shared_ptr<Pending> pending;
  {
    const std::lock_guard<std::mutex> held(lock_);
    std::shared_ptr<Pending>& slot = pending_[{host, port}];
    // An answer that came after its caller had given up is used while it is fresh, then asked for anew.
    if (slot && out_of_date(*slot)) slot.reset();
    if (!slot) {
      auto fresh = std::make_shared<Pending>();
      try {
        std::thread([resolve = resolve_, host, port, fresh] {
          std::optional<DasAddresses> found;
          try {
            found = resolve(host, port);
          } catch (...) {
            // Out of memory and the like: the name counts as not resolved.
          }
          {
            const std::lock_guard<std::mutex> fresh_held(fresh->lock);
            fresh->addresses = std::move(found);
            fresh->done = true;
            fresh->done_at = std::chrono::steady_clock::now();
          }
          fresh->finished.notify_all();
        }).detach();
      } catch (...) {
        pending_.erase({host, port});
        return {};  // no thread could be started: the name cannot be looked up now
      }
      slot = std::move(fresh);
    }
    pending = slot;
  }

  std::unique_lock<std::mutex> waiting(pending->lock);
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(timeout_s > 0 ? timeout_s : 0));
  if (!pending->finished.wait_for(waiting, limit, [&] { return pending->done; })) return {std::nullopt, true};
  Answer answer{pending->addresses, false};
  waiting.unlock();

  const std::lock_guard<std::mutex> held(lock_);
  const auto found = pending_.find({host, port});
  if (found != pending_.end() && found->second == pending) pending_.erase(found);
  return answer;
}

std::size_t DasNameLookup::running() {
  const std::lock_guard<std::mutex> held(lock_);
  std::size_t count = 0;
  for (const auto& [key, pending] : pending_) {
    if (!finished(*pending)) ++count;
  }
  return count;
}

}  // namespace quillmere::das
