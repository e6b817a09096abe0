/*
 * Puts a pipe in place of standard output, fills it through the non-waiting writer while nobody
 * reads, and then counts what arrived. The helper gathers its findings in a plain struct and
 * asserts nothing itself, so the real standard output is back before the test judges them.
 */
#include "common/console_no_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace quillmere::common {
namespace {

// What the program's standard output did while it was a pipe that nobody read.
struct PipeRun {
  bool opened = false;
  std::size_t whole_up_to_atomic_size = 0;  // 1 when PIPE_BUF bytes go whole or not at all, and no more
  std::size_t lines_taken = 0;
  std::size_t partial_writes = 0;
  bool failed = false;
  bool shared_description_blocks = false;  // standard output itself kept waiting writes
  std::size_t bytes_in_pipe = 0;
};

PipeRun write_into_a_pipe_nobody_reads() {
  PipeRun run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return run;
  // Text still buffered by stdio must go out now, or a later flush could send it into the pipe and
  // spoil the byte count.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  {
    // Taken only after the redirection, so that it finds the pipe and not the real standard
    // output.
    auto found = NoWaitOutput::standard_output();
    run.opened = found.has_value();
    if (found) {
      const NoWaitOutput output = std::move(*found);  // what the log keeps is a moved one
      run.whole_up_to_atomic_size = output.whole_or_nothing(PIPE_BUF) && !output.whole_or_nothing(PIPE_BUF + 1) ? 1 : 0;
      const std::string line(99, 'x');
      for (int i = 0; i < 100000; ++i) {
        const NoWaitWrite sent = output.write(line + '\n');
        if (sent.failed) run.failed = true;
        // Nothing written ends the loop, whether the pipe is full or broken; the failed flag,
        // recorded just before, tells the two apart.
        if (sent.written == 0) break;
        if (sent.written != line.size() + 1) ++run.partial_writes;
        ++run.lines_taken;
      }
    }
  }
  // Asked while descriptor 1 is still the pipe; after the restore it would describe the original
  // output.
  run.shared_description_blocks = (::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0;
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  // The read end no longer waits at this point, so draining ends once the pipe is empty.
  char buffer[4096];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) run.bytes_in_pipe += static_cast<std::size_t>(got);
  ::close(ends[0]);
  return run;
}

TEST(NoWaitOutput, APipeThatNobodyReadsTakesLinesWholeUntilFullThenNothingAndNeverWaits) {
  const PipeRun run = write_into_a_pipe_nobody_reads();
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.whole_up_to_atomic_size, 1u);
  EXPECT_GT(run.lines_taken, 100u) << "a pipe holds at least a page";
  EXPECT_LT(run.lines_taken, 100000u) << "the pipe never filled";
  EXPECT_EQ(run.partial_writes, 0u);
  EXPECT_FALSE(run.failed) << "a full pipe is not a broken one";
  // Each line is 99 letters and a line break, 100 bytes; any other total means bytes were lost or
  // a line was torn.
  EXPECT_EQ(run.bytes_in_pipe, run.lines_taken * 100);
  EXPECT_TRUE(run.shared_description_blocks) << "standard output of the shell and others stays as it was";
}

}  // namespace
}  // namespace quillmere::common
