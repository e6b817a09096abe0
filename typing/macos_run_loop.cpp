/*
 * Turns the main run loop, either for one interval or for as long as a piece of work runs on a
 * second thread. Both ways first ask whether the CoreFoundation functions were loaded and whether
 * the caller is the main thread, and otherwise fall back to plain sleeping or a direct call. The
 * function table is filled once and only read afterwards, so the worker may use it too.
 */
#include "typing/macos_run_loop.h"

#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "typing/held_interrupts.h"

namespace quillmere::typing {

MacOsMainRunLoop::MacOsMainRunLoop(MacOsLibraries& libraries) : libraries_(libraries) {}

bool MacOsMainRunLoop::available() {
  // Exceptions are caught inside the lambda, so a failed load also counts as done and is not tried
  // again.
  std::call_once(load_once_, [this] {
    try {
      void* core_foundation = libraries_.open(std::string(CORE_FOUNDATION_PATH));
      MacOsRunLoopFunctions found;
      ok_ = core_foundation != nullptr &&
            resolve_symbol(libraries_, core_foundation, "CFRunLoopGetMain", found.CFRunLoopGetMain) &&
            resolve_symbol(libraries_, core_foundation, "CFRunLoopGetCurrent", found.CFRunLoopGetCurrent) &&
            resolve_symbol(libraries_, core_foundation, "CFRunLoopRunInMode", found.CFRunLoopRunInMode) &&
            resolve_symbol(libraries_, core_foundation, "CFRunLoopStop", found.CFRunLoopStop) &&
            resolve_symbol(libraries_, core_foundation, "kCFRunLoopDefaultMode", found.kCFRunLoopDefaultMode);
      if (ok_) functions_ = found;
    } catch (...) {
      ok_ = false;
    }
  });
  return ok_;
}

bool MacOsMainRunLoop::on_main_thread() {
  // Call only after available() returned true; before that both pointers are null.
  return functions_.CFRunLoopGetCurrent() == functions_.CFRunLoopGetMain();
}

void MacOsMainRunLoop::pass(std::chrono::nanoseconds interval, const common::Clock& clock) {
  if (interval.count() <= 0) return;
  if (!available() || !on_main_thread()) {
    clock.sleep_for(interval);
    return;
  }
  const auto start = clock.now();
  const double seconds = std::chrono::duration<double>(interval).count();
  const std::int32_t result = functions_.CFRunLoopRunInMode(*functions_.kCFRunLoopDefaultMode, seconds, 0);
  if (result == RUN_LOOP_TIMED_OUT) return;
  // Back early (nothing to run, or stopped): the rest of the interval still has to pass.
  const auto rest = interval - (clock.now() - start);
  if (rest.count() > 0) clock.sleep_for(rest);
}

void MacOsMainRunLoop::run_beside(const std::function<void()>& work) {
  if (!available() || !on_main_thread()) {
    work();
    return;
  }
  const HeldInterrupts held;
  const CFRunLoopRef main_loop = functions_.CFRunLoopGetMain();
  std::atomic<bool> done{false};
  std::exception_ptr escaped;
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        work();
      } catch (...) {
        escaped = std::current_exception();
      }
      // Set before the stop, so that a turn ended by it finds done true and the loop exits.
      done.store(true);
      functions_.CFRunLoopStop(main_loop);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the accept loop runs here, as it does on every other system.
    work();
    return;
  }
  const double turn = std::chrono::duration<double>(TURN).count();
  while (!done.load()) {
    const std::int32_t result = functions_.CFRunLoopRunInMode(*functions_.kCFRunLoopDefaultMode, turn, 0);
    // A mode with nothing in it answers at once; the main thread must not spin on it.
    if (result == RUN_LOOP_FINISHED && !done.load()) std::this_thread::sleep_for(TURN);
  }
  // The join makes `escaped` readable here and keeps the captured locals alive until the worker is
  // through.
  worker.join();
  if (escaped) std::rethrow_exception(escaped);
}

}  // namespace quillmere::typing
