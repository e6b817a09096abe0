// Stands in for CoreFoundation: the main run loop, whose turns on the main thread bring AppKit's view of
// the applications up to date (see stand_in_mac_world.h); turns on any other thread change nothing. Every
// turn is noted in the file "turns.txt" of QUILLMERE_STAND_IN_DIR ("main" or "other"). And what the
// Accessibility prompt needs: a dictionary, the true value, and CFRelease for the dictionary.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "stand_in_cf_objects.h"
#include "stand_in_events.h"
#include "stand_in_mac_world.h"

namespace {

using quillmere_stand_in::CFBooleanObject;
using quillmere_stand_in::CFDictionaryObject;
using quillmere_stand_in::CFStringObject;

struct RunLoop {
  int id;
};

RunLoop main_loop{0};
thread_local RunLoop other_loop{1};

std::mutex lock;
std::condition_variable stopped_changed;
bool main_running = false;
bool stop_asked = false;

const CFStringObject default_mode{{"string"}, "kCFRunLoopDefaultMode"};
const CFBooleanObject true_value{{"boolean"}, true};
const int key_callbacks = 1;
const int value_callbacks = 2;

void note_turn(const char* where) {
  const char* folder = std::getenv("QUILLMERE_STAND_IN_DIR");
  if (folder != nullptr) std::ofstream(std::string(folder) + "/turns.txt", std::ios::app) << where << "\n";
}

}  // namespace

extern "C" const void* const kCFRunLoopDefaultMode = &default_mode;
extern "C" const void* const kCFBooleanTrue = &true_value;
extern "C" const int kCFTypeDictionaryKeyCallBacks = key_callbacks;
extern "C" const int kCFTypeDictionaryValueCallBacks = value_callbacks;

extern "C" void* CFRunLoopGetMain() { return &main_loop; }

extern "C" void* CFRunLoopGetCurrent() {
  return quillmere_stand_in::on_main_thread() ? &main_loop : &other_loop;
}

extern "C" std::int32_t CFRunLoopRunInMode(const void* mode, double seconds, unsigned char return_after_source) {
  constexpr std::int32_t STOPPED = 2;
  constexpr std::int32_t TIMED_OUT = 3;
  if (mode != &default_mode) quillmere_stand_in::note("run loop turned in another mode");
  if (return_after_source != 0) quillmere_stand_in::note("run loop asked to return after a source");
  const auto interval = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
  if (!quillmere_stand_in::on_main_thread()) {
    // Another thread's run loop: time passes, AppKit's view stays as it is.
    note_turn("other");
    std::this_thread::sleep_for(interval);
    return TIMED_OUT;
  }
  note_turn("main");
  quillmere_stand_in::main_turn_begin();
  bool stopped = false;
  {
    std::unique_lock<std::mutex> hold(lock);
    main_running = true;
    stopped = stopped_changed.wait_for(hold, interval, [] { return stop_asked; });
    stop_asked = false;
    main_running = false;
  }
  quillmere_stand_in::main_turn_end();
  return stopped ? STOPPED : TIMED_OUT;
}

// As in CoreFoundation, a stop reaches a run loop only while it runs.
extern "C" void CFRunLoopStop(void* loop) {
  if (loop != &main_loop) return;
  std::lock_guard<std::mutex> hold(lock);
  if (!main_running) return;
  stop_asked = true;
  stopped_changed.notify_all();
}

extern "C" const void* CFDictionaryCreate(const void* allocator, const void** keys, const void** values, long count,
                                          const void* key_calls, const void* value_calls) {
  if (allocator != nullptr) quillmere_stand_in::note("CFDictionaryCreate with an allocator");
  auto* dictionary = new CFDictionaryObject{{"dictionary"}, {}, key_calls == &kCFTypeDictionaryKeyCallBacks &&
                                                                    value_calls == &kCFTypeDictionaryValueCallBacks};
  for (long i = 0; i < count; ++i) dictionary->entries.emplace_back(keys[i], values[i]);
  return dictionary;
}

extern "C" void CFRelease(const void* object) {
  quillmere_stand_in::note("CFRelease " + quillmere_stand_in::describe(object));
  const std::string kind = static_cast<const quillmere_stand_in::CFObject*>(object)->kind;
  if (kind == "dictionary") delete static_cast<const CFDictionaryObject*>(object);
}
