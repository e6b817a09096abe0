/*
 * Stands in for running programs: each command is noted with its limit and start time, then
 * answered by the script, or with exit status 0 when no script was given. Tests read the notes
 * back through calls() and argvs(), both of which work on a copy taken under the mutex that run()
 * also takes.
 */
#include "support/fake_process_runner.h"

namespace quillmere::testing_support {

FakeProcessRunner::FakeProcessRunner(Script script) : script_(std::move(script)) {}

common::ProcessResult FakeProcessRunner::run(const std::vector<std::string>& argv,
                                             std::optional<std::chrono::milliseconds> limit) {
  {
    // The lock ends before the script runs, so a slow script holds up no other caller and may
    // itself read calls().
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({argv, limit, std::chrono::steady_clock::now()});
  }
  return script_ ? script_(argv) : exited(0);
}

std::vector<FakeProcessRunner::Call> FakeProcessRunner::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::vector<std::string>> FakeProcessRunner::argvs() const {
  std::vector<std::vector<std::string>> result;
  for (const Call& call : calls()) result.push_back(call.argv);
  return result;
}

common::ProcessResult FakeProcessRunner::exited(int status, std::string out, std::string err) {
  common::ProcessResult result;
  result.started = true;
  result.exit_status = status;
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

common::ProcessResult FakeProcessRunner::timed_out(std::string out) {
  common::ProcessResult result;
  result.started = true;
  result.timed_out = true;
  result.out = std::move(out);
  return result;
}

common::ProcessResult FakeProcessRunner::not_started(std::string error) {
  common::ProcessResult result;
  result.error = std::move(error);
  return result;
}

}  // namespace quillmere::testing_support
