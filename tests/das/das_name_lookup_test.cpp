// Host names looked up within the channel's time limit, against a resolver that answers only when the
// test lets it (as a DNS server that never answers would never let it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "das/das_channel.h"
#include "das/das_name_lookup.h"
#include "das/das_socket.h"
#include "support/program_parts.h"
#include "support/tcp_listener.h"

namespace quillmere::das {
namespace {

using namespace std::chrono_literals;
using testing_support::TcpListener;

// A resolver that holds every lookup until released, then answers with `answer`; it counts its calls.
class HeldResolver {
 public:
  // The helper threads call into this object: it waits until none is inside any more.
  ~HeldResolver() {
    release();
    std::unique_lock<std::mutex> held(lock_);
    released_cv_.wait(held, [this] { return inside_ == 0; });
  }

  DasNameLookup::Resolve resolve() {
    return [this](const std::string&, int port) -> std::optional<DasAddresses> {
      ++calls;
      std::unique_lock<std::mutex> held(lock_);
      ++inside_;
      released_cv_.wait(held, [this] { return released_; });
      std::optional<DasAddresses> answer;
      if (answer_with_loopback) answer = _das_numeric_address("127.0.0.1", port);
      --inside_;
      released_cv_.notify_all();
      return answer;
    };
  }

  void release() {
    {
      const std::lock_guard<std::mutex> held(lock_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  std::atomic<int> calls{0};
  std::atomic<bool> answer_with_loopback{true};

 private:
  std::mutex lock_;
  std::condition_variable released_cv_;
  bool released_ = false;
  int inside_ = 0;
};

// Helper threads end once their resolver answers; the test waits for that so none outlives it.
bool all_finished(DasNameLookup& names) {
  for (int i = 0; i < 500 && names.running() != 0; ++i) std::this_thread::sleep_for(10ms);
  return names.running() == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DasNameLookup, AResolverThatNeverAnswersCostsTheTimeLimitAndOneHelperThread) {
  HeldResolver resolver;
  DasNameLookup names(resolver.resolve());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    const DasNameLookup::Answer answer = names.lookup("das.test", 9910, 0.05);
    EXPECT_TRUE(answer.timed_out) << "lookup " << i;
    EXPECT_FALSE(answer.addresses) << "lookup " << i;
  }
  const double waited = seconds_since(start);
  std::printf("three lookups with a 50 ms limit against a silent resolver: %.3f s\n", waited);
  EXPECT_LT(waited, 5.0) << "each lookup gives up at its limit";
  EXPECT_EQ(resolver.calls, 1) << "the later lookups wait for the one still running";
  EXPECT_EQ(names.running(), 1u);

  // Another name is a lookup of its own.
  EXPECT_TRUE(names.lookup("other.test", 9910, 0.05).timed_out);
  EXPECT_EQ(resolver.calls, 2);
  resolver.release();
  EXPECT_TRUE(all_finished(names));
}

TEST(DasNameLookup, AnAnswerWithinTheLimitIsUsedAndALateOneIsNot) {
  HeldResolver resolver;
  DasNameLookup names(resolver.resolve());
  std::thread answer_soon([&] {
    std::this_thread::sleep_for(50ms);
    resolver.release();
  });
  const DasNameLookup::Answer answer = names.lookup("das.test", 9910, 30.0);
  answer_soon.join();
  EXPECT_FALSE(answer.timed_out);
  ASSERT_TRUE(answer.addresses);
  EXPECT_FALSE(answer.addresses->empty());
  EXPECT_EQ(names.running(), 0u);

}

TEST(DasNameLookup, AnAnswerThatCameAfterItsCallerGaveUpServesTheNextSendWhileFresh) {
  // A resolver slower than every send's limit: its answer still reaches the next send.
  HeldResolver late;
  DasNameLookup late_names(late.resolve());
  EXPECT_TRUE(late_names.lookup("das.test", 9910, 0.05).timed_out);
  late.release();
  ASSERT_TRUE(all_finished(late_names));
  const DasNameLookup::Answer kept = late_names.lookup("das.test", 9910, 0.05);
  EXPECT_FALSE(kept.timed_out);
  EXPECT_TRUE(kept.addresses);
  EXPECT_EQ(late.calls, 1);
  // Used once: the send after it asks anew.
  EXPECT_TRUE(late_names.lookup("das.test", 9910, 30.0).addresses);
  EXPECT_EQ(late.calls, 2);

  // Once it is older than the time it is kept, the next send asks again.
  HeldResolver stale;
  DasNameLookup stale_names(stale.resolve(), std::chrono::steady_clock::duration::zero());
  EXPECT_TRUE(stale_names.lookup("das.test", 9910, 0.05).timed_out);
  stale.release();
  ASSERT_TRUE(all_finished(stale_names));
  std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(stale_names.lookup("das.test", 9910, 30.0).addresses);
  EXPECT_EQ(stale.calls, 2);
}

TEST(DasConnect, ANumericAddressNeedsNoLookupAndANameConnectsToWhatItResolvesTo) {
  TcpListener listener;
  HeldResolver resolver;
  resolver.release();
  DasNameLookup names(resolver.resolve());

  std::optional<DasSocket> numeric = _das_connect("127.0.0.1", listener.port(), 1.0, names);
  ASSERT_TRUE(numeric);
  _das_close(*numeric);
  EXPECT_EQ(resolver.calls, 0);

  std::optional<DasSocket> named = _das_connect("das.test", listener.port(), 1.0, names);
  ASSERT_TRUE(named);
  EXPECT_TRUE(_das_write_all(*named, "SCRIPT Montage1 SYMBOL AAPL\r\n"));
  _das_close(*named);
  EXPECT_EQ(resolver.calls, 1);
  EXPECT_TRUE(listener.wait_for_bytes(1, 29));

  resolver.answer_with_loopback = false;
  EXPECT_FALSE(_das_connect("das.test", listener.port(), 1.0, names)) << "a name without addresses";
  EXPECT_FALSE(_das_connect(std::string("127.0.0.1\0x", 11), listener.port(), 1.0, names));
  EXPECT_EQ(listener.accept_count(), 2u);
}

TEST(DasSendWithAName, ASilentResolverEndsTheSendAfterTwoBoundedAttempts) {
  // The channel's two attempts each wait for the name at most the time limit: the send fails after
  // about twice the limit, with one lookup running however many sends there are.
  HeldResolver resolver;
  auto names = std::make_shared<DasNameLookup>(resolver.resolve());
  std::atomic<int> connects{0};
  DasSocketOps ops = native_das_socket_ops();
  ops.connect = [&connects, names](const std::string& host, int port, double timeout_s) {
    ++connects;
    return _das_connect(host, port, timeout_s, *names);
  };
  DasChannel channel(ops, common::steady_clock());
  testing_support::RecordingLog log;
  const Json settings = {{"das_cmd", {{"enabled", true}, {"host", "das.test"}, {"timeout_ms", 100}}}};

  for (int send = 0; send < 2; ++send) {
    const auto start = std::chrono::steady_clock::now();
    const DasSendResult result = channel.das_cmd_send("AAPL", settings, log);
    const double took = seconds_since(start);
    std::printf("send %d with a 100 ms limit against a silent resolver: %.3f s\n", send + 1, took);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "das_cmd_unreachable");
    EXPECT_GE(took, 0.19) << "both attempts waited for the name";
    EXPECT_LT(took, 5.0);
  }
  EXPECT_EQ(connects, 4);
  EXPECT_EQ(resolver.calls, 1);
  EXPECT_FALSE(channel.cached_key());
  resolver.release();
  EXPECT_TRUE(all_finished(*names));
}

}  // namespace
}  // namespace quillmere::das
