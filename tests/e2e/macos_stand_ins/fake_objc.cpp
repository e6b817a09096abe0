// Stands in for the Objective-C runtime with a tiny AppKit world: an NSWorkspace that shows the running
// and the frontmost applications of stand_in_mac_world.h (Finder and TradingView running, Finder in front,
// unless the test says otherwise). An honoured activateWithOptions: asks the world for the front; with
// QUILLMERE_STAND_IN_ACTIVATION=ignored, activation answers YES but changes nothing, as macOS 14 does with
// most requests of a process in the background.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "stand_in_events.h"
#include "stand_in_mac_world.h"

namespace {

struct Object {
  std::string kind;
  std::size_t index = 0;           // app and string: the application's place in `names`
  std::vector<std::size_t> items;  // array: the applications it holds
};

Object workspace_class{"NSWorkspace", 0, {}};
Object workspace{"workspace", 0, {}};

std::mutex lock;
std::set<std::string> selectors;
// Every application ever shown, with its objects: they stay valid for the life of the process.
std::deque<std::string> names;
std::deque<Object> app_objects;
std::deque<Object> name_objects;
std::deque<Object> arrays;

bool activation_ignored() {
  const char* value = std::getenv("QUILLMERE_STAND_IN_ACTIVATION");
  return value != nullptr && std::strcmp(value, "ignored") == 0;
}

std::size_t index_of(const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  names.push_back(name);
  app_objects.push_back({"app", names.size() - 1, {}});
  name_objects.push_back({"string", names.size() - 1, {}});
  return names.size() - 1;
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
  const std::string& kind = self.kind;
  if (kind == "NSWorkspace" && message == "sharedWorkspace") return address(&workspace);
  if (kind == "workspace" && message == "runningApplications") {
    // A copy, like the NSArray that AppKit hands out.
    Object array{"array", 0, {}};
    for (const std::string& name : quillmere_stand_in::appkit_view().running) array.items.push_back(index_of(name));
    arrays.push_back(std::move(array));
    return address(&arrays.back());
  }
  if (kind == "workspace" && message == "frontmostApplication") {
    const quillmere_stand_in::AppsView view = quillmere_stand_in::appkit_view();
    for (const std::string& name : view.running) {
      if (name == view.front) return address(&app_objects[index_of(name)]);
    }
    return 0;
  }
  if (kind == "array" && message == "count") return self.items.size();
  if (kind == "array" && message == "objectAtIndex:") {
    return argument < self.items.size() ? address(&app_objects[self.items[argument]]) : 0;
  }
  if (kind == "app" && message == "localizedName") return address(&name_objects[self.index]);
  if (kind == "string" && message == "UTF8String") return address(names[self.index].c_str());
  if (kind == "app" && message == "activateWithOptions:") {
    quillmere_stand_in::note("activate " + names[self.index] + " options " + std::to_string(argument));
    if (!activation_ignored()) quillmere_stand_in::ask_front(names[self.index]);
    return 1;
  }
  quillmere_stand_in::note("unexpected message " + message + " to " + kind);
  return 0;
}
