#include <sys/resource.h>

#include <csignal>

#include "app/process_setup.h"

namespace quillmere::app {
namespace {

// Every connection holds a descriptor, and the soft limit is often far below what the system allows
// (1024 against a hard limit of a million on common Linux set-ups): take all that is allowed.
void raise_descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  // A log file at the file size limit must cost its lines, not the process: the write fails instead.
  std::signal(SIGXFSZ, SIG_IGN);
  raise_descriptor_limit();
}

}  // namespace quillmere::app
