#pragma once
// The applications of the stand-in Mac, shared by the stand-in Objective-C runtime (which shows them
// through NSWorkspace) and the stand-in CoreFoundation (whose main run loop lets AppKit's view follow them).
//
// The system's own state ("live"): the running applications are the lines of the file "running" in
// QUILLMERE_STAND_IN_DIR (Finder and TradingView when there is no such file); the frontmost application
// is the one asked for last, counted from the moment it was asked plus QUILLMERE_STAND_IN_FRONT_DELAY_MS
// (an application takes a moment to come forward). Asking is an honoured activation or a write of the
// file "front" (what the test's `open` does).
//
// What the process sees: with QUILLMERE_STAND_IN_RUN_LOOP=main, AppKit's view is a snapshot taken at the
// first question and brought up to date only while the process's main thread turns the main run loop, as
// Apple documents for NSWorkspace and NSRunningApplication; otherwise it is the live state.
#include <string>
#include <vector>

namespace quillmere_stand_in {

struct AppsView {
  std::vector<std::string> running;
  std::string front;  // empty: no application is in front
};

AppsView appkit_view();

// An activation the system honours.
void ask_front(const std::string& name);

// Whether the calling thread is the process's main thread.
bool on_main_thread();

// One turn of the main run loop, begun and ended on the main thread.
void main_turn_begin();
void main_turn_end();

}  // namespace quillmere_stand_in
