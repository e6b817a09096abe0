#include <csignal>

#include "app/process_setup.h"

namespace quillmere::app {

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quillmere::app
