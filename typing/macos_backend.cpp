/*
 * Finds, activates and types into macOS applications through functions looked up at run time.
 * Apart from `activate_via_open`, which only runs a command, the operations of
 * `MacOsCgEventBackend` first go through `available()`, whose first call resolves the libraries
 * into one function table and whose later calls just report that result. Questions about
 * applications become Objective-C messages sent under a lock and inside an autorelease pool;
 * typing becomes pairs of key-down and key-up events. At the end, a cache hands out one shared
 * instance and keeps it only once it has loaded.
 */
#include "typing/macos_backend.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "common/os_name.h"
#include "common/utf16.h"
#include "common/utf8.h"
#include "dispatch/keystroke_plan.h"
#include "dispatch/lower_case.h"

namespace quillmere::typing {

// Base behaviours: everything fails except the permission test, which has nothing to refuse.
bool MacOsBackend::available() { return false; }
std::optional<std::string> MacOsBackend::find_app(const std::vector<std::string>&) { return std::nullopt; }
std::optional<std::string> MacOsBackend::frontmost() { return std::nullopt; }
bool MacOsBackend::activate(const std::string&) { return false; }
bool MacOsBackend::type_text(std::string_view) { return false; }
bool MacOsBackend::key(int) { return false; }
bool MacOsBackend::cmd_a() { return false; }
bool MacOsBackend::trusted() { return true; }
bool MacOsBackend::activate_via_open(const std::string&) { return false; }
bool MacOsBackend::prompt_for_trust() { return false; }

namespace {

// Upper bound on the loop over running applications, so that a huge count answered by the system
// cannot keep it going.
constexpr std::uint64_t MAX_LISTED_APPS = 512;
constexpr std::chrono::milliseconds OPEN_LIMIT{3000};

// A created event, released exactly once whatever happens to it.
class OwnedEvent {
 public:
  // Takes over the reference that the create call returned. The release function comes in as a
  // pointer because CFRelease is known only after loading.
  OwnedEvent(CGEventRef event, void (*release)(const void*)) : event_(event), release_(release) {}
  ~OwnedEvent() {
    if (event_ != nullptr) release_(event_);
  }
  OwnedEvent(const OwnedEvent&) = delete;
  OwnedEvent& operator=(const OwnedEvent&) = delete;
  CGEventRef get() const { return event_; }

 private:
  CGEventRef event_;
  void (*release_)(const void*);
};

// The objects that one operation obtains by message sends (autoreleased by their senders) are freed when
// it ends: connection threads live as long as their connection and have no pool of their own.
class AutoreleasePool {
 public:
  // `pool_` is initialised from `pop_`, so `pop_` must stay declared first. When either function
  // is missing no pool is opened, and the destructor then pops nothing.
  explicit AutoreleasePool(const MacOsFunctions& functions)
      : pop_(functions.objc_autoreleasePoolPop),
        pool_(functions.objc_autoreleasePoolPush != nullptr && pop_ != nullptr ? functions.objc_autoreleasePoolPush()
                                                                               : nullptr) {}
  ~AutoreleasePool() {
    if (pool_ != nullptr) pop_(pool_);
  }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void (*pop_)(void*);
  void* pool_;
};

template <typename Slot>
bool resolve(MacOsLibraries& libraries, void* handle, const char* name, Slot& slot) {
  return resolve_symbol(libraries, handle, name, slot);
}

}  // namespace

// Compares exactly, so "A" finds nothing and callers lower the case first. Code 0 is a real key
// ("a"), which is why a miss is an empty optional and not zero.
std::optional<CGKeyCode> mac_keycode(std::string_view character) {
  for (const auto& [text, code] : MAC_KEYCODES) {
    if (text == character) return code;
  }
  return std::nullopt;
}

MacOsCgEventBackend::MacOsCgEventBackend(MacOsLibraries& libraries, common::ProcessRunner& runner,
                                         std::function<std::string()> os_name)
    : libraries_(libraries), runner_(runner), os_name_(std::move(os_name)) {}

// Turns an exception from the load into false. As the load marks itself done before it does any
// work, later calls also answer false instead of throwing again.
bool MacOsCgEventBackend::available() {
  try {
    return _load();
  } catch (...) {
    return false;
  }
}

bool MacOsCgEventBackend::_load() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (loaded_) return ok_;
  // Set first: whatever happens below, this instance never loads a second time.
  loaded_ = true;
  // Asked before any library is opened, so other systems never touch the macOS paths.
  if (os_name_() != "Darwin") return false;

  // Collected locally and copied to `functions_` only when every required symbol is there; an
  // early return leaves the member table all null.
  MacOsFunctions found;
  void* objc = libraries_.open(std::string(OBJC_RUNTIME_PATH));
  if (objc == nullptr || !resolve(libraries_, objc, "objc_getClass", found.objc_getClass) ||
      !resolve(libraries_, objc, "sel_registerName", found.sel_registerName) ||
      !resolve(libraries_, objc, "objc_msgSend", found.objc_msgSend)) {
    return false;
  }
  // Both or neither: a push without its pop would leave pools open on the thread.
  if (!resolve(libraries_, objc, "objc_autoreleasePoolPush", found.objc_autoreleasePoolPush) ||
      !resolve(libraries_, objc, "objc_autoreleasePoolPop", found.objc_autoreleasePoolPop)) {
    found.objc_autoreleasePoolPush = nullptr;
    found.objc_autoreleasePoolPop = nullptr;
  }
  // Loaded only so that the runtime knows AppKit's classes; the handle is not needed afterwards.
  if (libraries_.open(std::string(APPKIT_PATH)) == nullptr) return false;
  void* core_graphics = libraries_.open(std::string(CORE_GRAPHICS_PATH));
  if (core_graphics == nullptr ||
      !resolve(libraries_, core_graphics, "CGEventCreateKeyboardEvent", found.CGEventCreateKeyboardEvent) ||
      !resolve(libraries_, core_graphics, "CGEventSetFlags", found.CGEventSetFlags) ||
      !resolve(libraries_, core_graphics, "CGEventKeyboardSetUnicodeString", found.CGEventKeyboardSetUnicodeString) ||
      !resolve(libraries_, core_graphics, "CGEventPost", found.CGEventPost) ||
      // CoreGraphics links CoreFoundation, so its handle resolves CFRelease too.
      !resolve(libraries_, core_graphics, "CFRelease", found.CFRelease)) {
    return false;
  }
  // Optional: without it the permission cannot be asked and counts as given.
  void* application_services = libraries_.open(std::string(APPLICATION_SERVICES_PATH));
  if (application_services != nullptr &&
      !resolve(libraries_, application_services, "AXIsProcessTrusted", found.AXIsProcessTrusted)) {
    found.AXIsProcessTrusted = nullptr;
  }
  // Optional too: without it the permission is only reported, never asked for.
  if (found.AXIsProcessTrusted != nullptr) found.trust_prompt = _load_trust_prompt(application_services);

  objc_handle_ = objc;
  core_graphics_handle_ = core_graphics;
  application_services_handle_ = application_services;
  // Must come before `_cls`, which calls through this table. The class lookup in turn relies on
  // AppKit having been opened above, and `ok_` turns true only after it succeeds.
  functions_ = found;
  workspace_class_ = _cls("NSWorkspace");
  if (workspace_class_ == nullptr) return false;
  ok_ = true;
  return true;
}

// Returns either a complete set or an empty one, so `prompt_for_trust` needs to test only one of
// the pointers.
MacOsFunctions::TrustPrompt MacOsCgEventBackend::_load_trust_prompt(void* application_services) {
  MacOsFunctions::TrustPrompt prompt;
  if (!resolve(libraries_, application_services, "AXIsProcessTrustedWithOptions",
               prompt.AXIsProcessTrustedWithOptions) ||
      !resolve(libraries_, application_services, "kAXTrustedCheckOptionPrompt", prompt.kAXTrustedCheckOptionPrompt)) {
    return {};
  }
  void* core_foundation = libraries_.open(std::string(CORE_FOUNDATION_PATH));
  if (core_foundation == nullptr ||
      !resolve(libraries_, core_foundation, "CFDictionaryCreate", prompt.CFDictionaryCreate) ||
      !resolve(libraries_, core_foundation, "kCFTypeDictionaryKeyCallBacks", prompt.kCFTypeDictionaryKeyCallBacks) ||
      !resolve(libraries_, core_foundation, "kCFTypeDictionaryValueCallBacks",
               prompt.kCFTypeDictionaryValueCallBacks) ||
      !resolve(libraries_, core_foundation, "kCFBooleanTrue", prompt.kCFBooleanTrue) ||
      !resolve(libraries_, core_foundation, "CFRelease", prompt.CFRelease)) {
    return {};
  }
  return prompt;
}

ObjcObject MacOsCgEventBackend::_cls(const char* name) { return functions_.objc_getClass(name); }

ObjcSelector MacOsCgEventBackend::_sel(const char* name) { return functions_.sel_registerName(name); }

// Casts objc_msgSend to the exact signature of this message, because the call must pass and return
// values the way the receiving method expects. `count` goes out as a function returning a 64-bit
// integer with no extra argument, for example. The argument type is deduced from the caller's
// value, so its width must already be the one the method takes.
template <typename Result, typename... Argument>
Result MacOsCgEventBackend::_msg(ObjcObject receiver, const char* selector, Argument... argument) {
  static_assert(sizeof...(Argument) <= 1, "messages take at most one argument");
  static_assert((std::is_integral_v<Argument> && ...), "message arguments are integers");
  // The same mutex that `message_lock()` hands out; being recursive, it lets a thread that already
  // holds it send messages.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A message to nil answers zero in Objective-C; it is not sent at all here.
  if (receiver == nullptr) return Result{};
  ObjcSelector registered = _sel(selector);
  if (registered == nullptr) return Result{};
  using Form = Result (*)(ObjcObject, ObjcSelector, Argument...);
  return reinterpret_cast<Form>(functions_.objc_msgSend)(receiver, registered, argument...);
}

ObjcObject MacOsCgEventBackend::_shared_workspace() {
  return _msg<ObjcObject>(workspace_class_, "sharedWorkspace");
}

// An application without a name, or with an empty one, gives nothing.
std::optional<std::string> MacOsCgEventBackend::_name_of(ObjcObject app) {
  ObjcObject name = _msg<ObjcObject>(app, "localizedName");
  if (name == nullptr) return std::nullopt;
  const char* bytes = _msg<const char*>(name, "UTF8String");
  if (bytes == nullptr || *bytes == '\0') return std::nullopt;
  // Makes an owned string while the bytes still exist; they belong to an autoreleased object and
  // may go when the caller's pool ends.
  return common::utf8_with_replacement(bytes);
}

// The `app` pointers in the result are borrowed, not retained. A caller opens its AutoreleasePool
// before this call and finishes with the list before that pool ends. A null workspace or list
// needs no check: its `count` is zero, so the result is empty.
std::vector<MacOsCgEventBackend::RunningApp> MacOsCgEventBackend::_running_apps() {
  try {
    ObjcObject apps = _msg<ObjcObject>(_shared_workspace(), "runningApplications");
    // With 600 applications reported, the first 512 are looked at and the rest are ignored.
    const std::uint64_t count = std::min(_msg<std::uint64_t>(apps, "count"), MAX_LISTED_APPS);
    std::vector<RunningApp> listed;
    for (std::uint64_t index = 0; index < count; ++index) {
      ObjcObject app = _msg<ObjcObject>(apps, "objectAtIndex:", index);
      if (app == nullptr) continue;
      std::optional<std::string> name = _name_of(app);
      if (!name) continue;
      listed.push_back({std::move(*name), app});
    }
    return listed;
  } catch (...) {
    return {};
  }
}

std::optional<std::string> MacOsCgEventBackend::find_app(const std::vector<std::string>& alternatives) {
  if (!available() || alternatives.empty()) return std::nullopt;
  try {
    AutoreleasePool pool(functions_);
    // Applications outside, alternatives inside: the first listed application that matches wins.
    for (const RunningApp& running : _running_apps()) {
      for (const std::string& alternative : alternatives) {
        // Gives back the application's full name and not the alternative that matched, since
        // `activate` compares names for equality.
        if (dispatch::title_has_alternative(running.name, alternative)) return running.name;
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::string> MacOsCgEventBackend::frontmost() {
  if (!available()) return std::nullopt;
  try {
    AutoreleasePool pool(functions_);
    ObjcObject app = _msg<ObjcObject>(_shared_workspace(), "frontmostApplication");
    if (app == nullptr) return std::nullopt;
    return _name_of(app);
  } catch (...) {
    return std::nullopt;
  }
}

// Lists the applications again, because the pointers seen by `find_app` did not outlive its pool.
// Only the first application with exactly this name is tried, and the system's own answer is the
// result.
bool MacOsCgEventBackend::activate(const std::string& name) {
  if (!available()) return false;
  try {
    AutoreleasePool pool(functions_);
    for (const RunningApp& running : _running_apps()) {
      if (running.name == name) {
        return _msg<ObjcBool>(running.app, "activateWithOptions:", ACTIVATE_IGNORE_OTHERS) != 0;
      }
    }
  } catch (...) {
  }
  return false;
}

bool MacOsCgEventBackend::_post(CGEventRef event) {
  if (event == nullptr) return false;
  functions_.CGEventPost(HID_TAP, event);
  return true;
}

// Builds, adjusts and posts one half of a key press. Text and flags have to be set before the
// post, which sends the event off. Without `units` the key code alone decides what is typed;
// without `flags` the event keeps those it was created with.
bool MacOsCgEventBackend::_key_event(CGKeyCode code, bool down, const std::u16string* units,
                                     std::optional<CGEventFlags> flags) {
  OwnedEvent event(functions_.CGEventCreateKeyboardEvent(nullptr, code, down), functions_.CFRelease);
  if (event.get() == nullptr) return false;
  if (units != nullptr) {
    // The length counts UTF-16 units, not characters: U+1F600 is passed with length 2.
    functions_.CGEventKeyboardSetUnicodeString(event.get(), units->size(),
                                               reinterpret_cast<const UniChar*>(units->data()));
  }
  if (flags) functions_.CGEventSetFlags(event.get(), *flags);
  return _post(event.get());
}

// Sends one down and one up event per code point. Empty text succeeds without any event; after a
// failure the characters already posted stay typed.
bool MacOsCgEventBackend::type_text(std::string_view text) {
  if (!available()) return false;
  try {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      common::next_code_point(text, pos);
      // The bytes of one code point. For "Aé" the first round covers byte 0 and the second bytes 1
      // to 2. Lower-casing serves only the key code lookup, so "A" travels on the code of "a"
      // while its Unicode string remains "A".
      const std::string_view character = text.substr(start, pos - start);
      // Characters outside the table travel on the key code of A; their Unicode string is what counts
      // (U+FFFD for a byte that is not UTF-8).
      const CGKeyCode code = mac_keycode(dispatch::lower_case(character)).value_or(VK_ANSI_A);
      const std::u16string units = common::utf16_from_utf8(character);
      if (!_key_event(code, true, &units, std::nullopt)) return false;
      if (!_key_event(code, false, &units, std::nullopt)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool MacOsCgEventBackend::key(int key_code) {
  // The range check precedes the narrowing to 16 bits, where 65572 would otherwise wrap to 36, the
  // Return key.
  if (!available() || key_code < 0 || key_code > 0xFFFF) return false;
  const auto code = static_cast<CGKeyCode>(key_code);
  if (!_key_event(code, true, nullptr, std::nullopt)) return false;
  return _key_event(code, false, nullptr, std::nullopt);
}

// Command is not pressed as a key of its own; both events of the A key carry its flag instead.
bool MacOsCgEventBackend::cmd_a() {
  if (!available()) return false;
  if (!_key_event(VK_ANSI_A, true, nullptr, FLAGS_CMD)) return false;
  return _key_event(VK_ANSI_A, false, nullptr, FLAGS_CMD);
}

// True also when the backend is unavailable or the question cannot be put, so it means "not known
// to be refused" and not that typing will work.
bool MacOsCgEventBackend::trusted() {
  if (!available() || functions_.AXIsProcessTrusted == nullptr) return true;
  return functions_.AXIsProcessTrusted() != 0;
}

bool MacOsCgEventBackend::prompt_for_trust() {
  if (!available()) return false;
  const MacOsFunctions::TrustPrompt& prompt = functions_.trust_prompt;
  if (prompt.AXIsProcessTrustedWithOptions == nullptr) return false;
  // Once: the system shows its dialog at most once per process anyway, and a dictionary per dispatch
  // would be waste.
  if (prompted_.exchange(true)) return false;
  try {
    // dlsym gives the address of each constant, so one dereference yields the object itself. The
    // two callback tables below are passed by address and stay as they are.
    const CFTypeRef keys[] = {*prompt.kAXTrustedCheckOptionPrompt};
    const CFTypeRef values[] = {*prompt.kCFBooleanTrue};
    CFDictionaryRef options = prompt.CFDictionaryCreate(nullptr, keys, values, 1, prompt.kCFTypeDictionaryKeyCallBacks,
                                                        prompt.kCFTypeDictionaryValueCallBacks);
    if (options == nullptr) return false;
    prompt.AXIsProcessTrustedWithOptions(options);
    // The create call handed over a reference, which is given back here. The answer of the trust
    // call is dropped: true from this method says that the question was asked, not that permission
    // was given.
    prompt.CFRelease(options);
    return true;
  } catch (...) {
    return false;
  }
}

// Needs none of the loaded libraries and therefore skips `available()`. A run that could not
// start, passed the time limit or ended with a non-zero status counts as failure.
bool MacOsCgEventBackend::activate_via_open(const std::string& name) {
  try {
    common::ProcessResult result = runner_.run({"open", "-a", name}, OPEN_LIMIT);
    return result.started && !result.timed_out && result.exit_status == 0;
  } catch (...) {
    return false;
  }
}

namespace {

// Never destroyed: detached connection threads may still type while the process ends.
MacOsBackendCache& MACOS_BACKEND_CACHE = *new MacOsBackendCache();

}  // namespace

// The lock stays held while the instance is made and loaded, so simultaneous first callers cannot
// build two. The cache keeps ownership; the returned pointer is valid as long as its entry exists.
MacOsBackend* _macos_backend_instance_in(MacOsBackendCache& cache,
                                         const std::function<std::unique_ptr<MacOsBackend>()>& make) {
  std::lock_guard<std::mutex> hold(cache.lock);
  if (auto found = cache.entries.find("inst"); found != cache.entries.end()) return found->second.get();
  std::unique_ptr<MacOsBackend> instance = make();
  // Not cached while it cannot load: the next call tries afresh with a new instance.
  if (!instance || !instance->available()) return nullptr;
  // Read before the move below, which leaves `instance` empty.
  MacOsBackend* shared = instance.get();
  cache.entries.emplace("inst", std::move(instance));
  return shared;
}

// The backend stores references to the libraries and the runner, and its cache is never destroyed,
// so both must live until the process ends.
MacOsBackend* _macos_backend_instance() {
  return _macos_backend_instance_in(MACOS_BACKEND_CACHE, [] {
    return std::make_unique<MacOsCgEventBackend>(system_macos_libraries(), common::system_process_runner(),
                                                 [] { return common::os_name(); });
  });
}

}  // namespace quillmere::typing
