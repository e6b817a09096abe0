#pragma once
// Keeps Ctrl+C and SIGTERM away from the calling thread while it lives, so that they reach the thread
// that waits for them (the accept loop's wait lets them through). A thread started meanwhile inherits the
// hold. Where interrupts are no signals (Windows) it does nothing.
#include <memory>

namespace quillmere::typing {

class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

  struct Saved;

 private:
  std::unique_ptr<Saved> saved_;
};

}  // namespace quillmere::typing
