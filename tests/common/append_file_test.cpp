#include "common/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace quillmere::common {
namespace {

// Takes every descriptor the process may still open (under a lowered limit) for the life of the object.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = before_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~DescriptorsUsedUp() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  bool any() const { return !held_.empty(); }
  void free_one() {
    ::close(held_.back());
    held_.pop_back();
  }

 private:
  rlimit before_{};
  std::vector<int> held_;
};

// Another thread's log line held the last descriptor for a moment: the line still reaches the file once
// it is free again; with none coming free, the append gives up within its few tries.
TEST(AppendFile, ADescriptorFreedAMomentLaterStillTakesTheLine) {
  const auto dir = testing_support::make_temp_dir("append-file");
  const std::string path = (dir / "log").string();
  {
    DescriptorsUsedUp used_up;
    ASSERT_TRUE(used_up.any());
    EXPECT_EQ(append_to_file(path, "never\n"), AppendOutcome::failed);

    std::thread other_line([&used_up] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      used_up.free_one();
    });
    const AppendOutcome outcome = append_to_file(path, "line\n");
    other_line.join();
    EXPECT_EQ(outcome, AppendOutcome::appended);
  }
  EXPECT_EQ(testing_support::read_file(path), "line\n");
  std::filesystem::remove_all(dir);
}

// A line that only partly fits (here under the file size limit, as on a full disk) leaves nothing of
// itself behind, so the next line does not start in the middle of one; a line that fits still goes in.
TEST(AppendFile, ALineThatOnlyPartlyFitsLeavesNoTornLine) {
  const auto dir = testing_support::make_temp_dir("append-file");
  const std::string path = (dir / "log").string();
  const std::string before(1000, 'x');
  testing_support::write_file(path, before);
  constexpr rlim_t kLimit = 1010;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = kLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const bool torn_refused = append_to_file(path, std::string(39, 'y') + "\n") == AppendOutcome::failed;
    const bool short_taken = append_to_file(path, "zzzz\n") == AppendOutcome::appended;
    ::_exit(torn_refused && short_taken ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing_support::read_file(path), before + "zzzz\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmere::common
