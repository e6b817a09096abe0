#pragma once
// The main run loop of a macOS process, reached through CoreFoundation loaded at run time. AppKit's view
// of the running applications and of the frontmost one is a snapshot that changes only while the main run
// loop runs in a common mode; a program that never turns it keeps seeing the state of its first query.
// So the server's accept loop runs on a thread of its own while the main thread turns the run loop, and a
// frontmost wait on the main thread (the protocol path) turns it between its polls instead of sleeping.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "common/clock.h"
#include "typing/macos_backend.h"

namespace quillmere::typing {

using CFRunLoopRef = void*;
using CFStringRef = const void*;

// CFRunLoopRunInMode's answers (CFRunLoopRunResult).
inline constexpr std::int32_t RUN_LOOP_FINISHED = 1;   // the mode has no sources or timers
inline constexpr std::int32_t RUN_LOOP_STOPPED = 2;    // CFRunLoopStop
inline constexpr std::int32_t RUN_LOOP_TIMED_OUT = 3;  // the whole interval passed

struct MacOsRunLoopFunctions {
  CFRunLoopRef (*CFRunLoopGetMain)() = nullptr;
  CFRunLoopRef (*CFRunLoopGetCurrent)() = nullptr;
  std::int32_t (*CFRunLoopRunInMode)(CFStringRef mode, double seconds, std::uint8_t return_after_source) = nullptr;
  void (*CFRunLoopStop)(CFRunLoopRef loop) = nullptr;
  const CFStringRef* kCFRunLoopDefaultMode = nullptr;  // a constant: the address dlsym gives for it
};

class MacOsMainRunLoop {
 public:
  // How long one turn of run_beside lasts at most: also the longest the main thread takes to notice
  // that the accept loop has ended when the stop arrives between two turns.
  static constexpr std::chrono::milliseconds TURN{100};

  explicit MacOsMainRunLoop(MacOsLibraries& libraries);

  // Whether CoreFoundation and its run loop functions are there (loaded once, at the first question).
  bool available();

  // Lets `interval` pass: on the main thread by turning the main run loop in the default mode, on any
  // other thread (or without CoreFoundation) by sleeping.
  void pass(std::chrono::nanoseconds interval, const common::Clock& clock);

  // Runs `work` on a thread of its own while the calling thread, when it is the main thread, turns the
  // main run loop; returns once `work` has ended (rethrowing what escaped it). Interrupts are held back
  // from the calling thread meanwhile, so that they reach the wait inside `work`. Without CoreFoundation,
  // or off the main thread, `work` runs on the calling thread.
  void run_beside(const std::function<void()>& work);

 private:
  bool on_main_thread();

  MacOsLibraries& libraries_;
  std::once_flag load_once_;
  bool ok_ = false;
  MacOsRunLoopFunctions functions_;
};

}  // namespace quillmere::typing
