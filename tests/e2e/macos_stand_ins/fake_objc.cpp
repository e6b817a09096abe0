// Stands in for the Objective-C runtime with a tiny AppKit world: an NSWorkspace whose running applications
// are Finder and TradingView, Finder in front until an application receives activateWithOptions:.
// With QUILLMERE_STAND_IN_ACTIVATION=ignored, activation answers YES but changes nothing; a file "front" in
// QUILLMERE_STAND_IN_DIR, when present, names the frontmost application (the test's `open` writes it).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "stand_in_events.h"

namespace {

struct Object {
  const char* kind;
  int index;
};

const char* const APP_NAMES[] = {"Finder", "TradingView"};
constexpr int APP_COUNT = 2;

Object workspace_class{"NSWorkspace", -1};
Object workspace{"workspace", -1};
Object running{"array", -1};
Object apps[APP_COUNT] = {{"app", 0}, {"app", 1}};
Object names[APP_COUNT] = {{"string", 0}, {"string", 1}};

std::mutex lock;
std::set<std::string> selectors;
int front = 0;

bool activation_ignored() {
  const char* value = std::getenv("QUILLMERE_STAND_IN_ACTIVATION");
  return value != nullptr && std::strcmp(value, "ignored") == 0;
}

int front_index() {
  if (const char* folder = std::getenv("QUILLMERE_STAND_IN_DIR")) {
    std::ifstream file(std::string(folder) + "/front");
    std::string name;
    if (file && std::getline(file, name)) {
      for (int i = 0; i < APP_COUNT; ++i) {
        if (name == APP_NAMES[i]) return i;
      }
      return -1;
    }
  }
  return front;
}

std::uintptr_t address(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

}  // namespace

// Pools are numbered per thread; a pop of any pool but the innermost is noted as a fault.
thread_local std::uintptr_t pools_open = 0;

extern "C" void* objc_autoreleasePoolPush() { return reinterpret_cast<void*>(++pools_open); }

extern "C" void objc_autoreleasePoolPop(void* pool) {
  if (reinterpret_cast<std::uintptr_t>(pool) != pools_open) quillmere_stand_in::note("pool popped out of order");
  if (pools_open > 0) --pools_open;
}

extern "C" void* objc_getClass(const char* name) {
  return std::strcmp(name, "NSWorkspace") == 0 ? &workspace_class : nullptr;
}

extern "C" void* sel_registerName(const char* name) {
  std::lock_guard<std::mutex> hold(lock);
  return const_cast<std::string*>(&*selectors.insert(name).first);
}

// One entry point for every message form, as in the real runtime: the argument register is read only by
// messages that take one, and every result (object, BOOL, NSUInteger, C string) leaves in the integer one.
extern "C" std::uintptr_t objc_msgSend(void* receiver, void* selector, std::uint64_t argument) {
  std::lock_guard<std::mutex> hold(lock);
  const std::string& message = *static_cast<const std::string*>(selector);
  if (pools_open == 0) quillmere_stand_in::note("message " + message + " outside an autorelease pool");
  const Object& self = *static_cast<const Object*>(receiver);
  const std::string kind = self.kind;
  if (kind == "NSWorkspace" && message == "sharedWorkspace") return address(&workspace);
  if (kind == "workspace" && message == "runningApplications") return address(&running);
  if (kind == "workspace" && message == "frontmostApplication") {
    const int index = front_index();
    return index < 0 ? 0 : address(&apps[index]);
  }
  if (kind == "array" && message == "count") return APP_COUNT;
  if (kind == "array" && message == "objectAtIndex:") {
    return argument < APP_COUNT ? address(&apps[argument]) : 0;
  }
  if (kind == "app" && message == "localizedName") return address(&names[self.index]);
  if (kind == "string" && message == "UTF8String") return address(APP_NAMES[self.index]);
  if (kind == "app" && message == "activateWithOptions:") {
    quillmere_stand_in::note(std::string("activate ") + APP_NAMES[self.index] + " options " +
                             std::to_string(argument));
    if (!activation_ignored()) front = self.index;
    return 1;
  }
  quillmere_stand_in::note("unexpected message " + message + " to " + kind);
  return 0;
}
