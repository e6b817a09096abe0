/*
 * Blocks SIGINT and SIGTERM for the constructing thread and restores its earlier mask on
 * destruction, which must therefore happen on that same thread.
 */
#include <pthread.h>
#include <signal.h>

#include "typing/held_interrupts.h"

namespace quillmere::typing {

struct HeldInterrupts::Saved {
  sigset_t mask{};
};

HeldInterrupts::HeldInterrupts() : saved_(std::make_unique<Saved>()) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &saved_->mask);
}

HeldInterrupts::~HeldInterrupts() { pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr); }

}  // namespace quillmere::typing
