// Ctrl+C reaches a Windows console program through a control handler on a thread of its own: nothing to
// hold back.
#include "typing/held_interrupts.h"

namespace quillmere::typing {

struct HeldInterrupts::Saved {};

HeldInterrupts::HeldInterrupts() = default;
HeldInterrupts::~HeldInterrupts() = default;

}  // namespace quillmere::typing
