// The macOS event backend over a fake Objective-C runtime and fake CoreGraphics functions, handed in
// through its loader: what it loads and in which order, the messages it sends, and the events it posts.
#include "typing/macos_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_process_runner.h"

namespace quillmere::typing {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeProcessRunner;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------------------
// The fake platform. The backend calls plain C functions through its table, so the fakes find their state
// through one pointer that each test sets.

struct FakeApp {
  std::optional<std::string> name;  // nothing: "localizedName" answers nil
  bool utf8_null = false;           // "UTF8String" answers NULL
  // A true answer also makes the app the frontmost one, so a later "frontmostApplication" sees the
  // change; a refusal leaves the front as it was.
  bool activates = true;            // the answer to "activateWithOptions:"
};

// What the fake runtime hands out in place of an Objective-C object. The backend holds only its
// address; fake_objc_msgSend casts that back and uses the kind to decide which selectors it
// answers.
struct FakeObject {
  enum class Kind { workspace_class, workspace, array, app, string } kind;
  std::size_t index = 0;  // app: its place in the listing; string: the app it names
  std::string label;
};

// One keyboard event as the backend built it. Posts and releases are counted separately, so a
// leaked event, a double release and a double post each show as a wrong number. Flags are optional
// so that "never set" can be told from "set to 0".
struct FakeEvent {
  int id = 0;
  CGKeyCode code = 0;
  bool down = false;
  std::optional<CGEventFlags> flags;
  std::u16string units;
  int posts = 0;
  int releases = 0;
};

// The options dictionary of the permission prompt.
struct FakeDictionary {
  // The raw pointers as handed over, neither copied nor retained.
  // fake_AXIsProcessTrustedWithOptions later reads them as C strings.
  std::vector<std::pair<const void*, const void*>> entries;
  const void* key_callbacks;
  const void* value_callbacks;
  int releases = 0;
};

// Holds both sides of a test: the world the fake functions answer from, and the record of what the
// backend asked. Table tests make a new one per row, so event numbers, counts and the creation
// index start afresh for each case.
class FakeMac {
 public:
  // The world the fakes show.
  bool knows_workspace = true;
  bool workspace_nil = false;
  std::vector<std::optional<FakeApp>> apps;  // nothing: "objectAtIndex:" answers nil
  std::optional<std::size_t> front;
  std::uint8_t trusted_answer = 1;
  std::optional<int> fail_create_at;  // the 0-based CGEventCreateKeyboardEvent call that gives NULL
  // While this is null, check_lock does nothing. A test sets it once the backend exists, since the
  // lock belongs to the backend, and the fakes then judge every checked call made from that moment
  // on.
  std::recursive_mutex* lock_to_check = nullptr;

  // What the backend did.
  Lines messages;            // "<receiver> <selector>[ <argument>]"
  Lines registered;          // selector names in the order registered
  Lines classes_asked;
  // One log shared by the CoreGraphics fakes, so a test can compare the order across functions,
  // such as post before release. A failed creation is logged as "create 36 up NULL", with no event
  // number.
  Lines cg_calls;            // "create 45 down #1", "unicode #1 N", "flags #1 1048576", "post 0 #1", "release #1"
  // The backend keeps pointers to these elements while it works on them. Appending to a deque
  // leaves existing elements where they are; a vector could move them and leave the backend with
  // dangling handles.
  std::deque<FakeEvent> events;
  int trusted_calls = 0;
  Lines prompt_calls;
  std::deque<FakeDictionary> dictionaries;
  Lines lock_violations;
  std::vector<int> pools;      // the autorelease pools open now, innermost last
  int pools_opened = 0;
  int messages_outside_pool = 0;

  FakeObject* workspace_class() { return &workspace_class_; }
  // Makes a new object for each answer and returns an address that stays valid, because a deque
  // does not move its elements on push_back. Objects live as long as this FakeMac; popping a fake
  // pool frees none of them.
  FakeObject* object(FakeObject::Kind kind, std::size_t index, std::string label) {
    objects_.push_back({kind, index, std::move(label)});
    return &objects_.back();
  }
  // The address of the name inside the set serves as the selector. Set nodes do not move and equal
  // names share one node, so the same name gives the same pointer, and fake_objc_msgSend can read
  // the name back from it.
  void* selector(const std::string& name) { return const_cast<std::string*>(&*selectors_.insert(name).first); }

  // Whether the backend's message lock is held at this moment, asked from another thread (a recursive
  // lock always yields to the thread that holds it).
  void check_lock(const std::string& what, bool expect_held) {
    if (lock_to_check == nullptr) return;
    // The launch policy forces a separate thread, and get() waits for its answer, so the probe
    // describes the lock while the calling fake is still running. With a deferred launch the probe
    // would run on this thread and could take the lock that this thread already holds.
    const bool held = std::async(std::launch::async, [lock = lock_to_check] {
                        if (!lock->try_lock()) return true;
                        // A probe that got the lock has to give it back before its thread ends;
                        // otherwise the backend's next attempt to lock would wait for an owner
                        // that is gone.
                        lock->unlock();
                        return false;
                      }).get();
    if (held != expect_held) lock_violations.push_back(what + (expect_held ? " outside the lock" : " inside the lock"));
  }

 private:
  FakeObject workspace_class_{FakeObject::Kind::workspace_class, 0, "NSWorkspace"};
  std::deque<FakeObject> objects_;
  std::set<std::string> selectors_;
};

// Does not own what it points to. The fixture sets it to its own FakeMac before each test and
// clears it afterwards; outside the fixture it is null, and a call to any fake that reads it would
// dereference null.
FakeMac* fake = nullptr;

void* fake_objc_getClass(const char* name) {
  fake->classes_asked.emplace_back(name);
  // Any class other than NSWorkspace is unknown here, as NSWorkspace itself is when
  // knows_workspace is false. Null is how the runtime reports a class it does not have.
  return std::string(name) == "NSWorkspace" && fake->knows_workspace ? fake->workspace_class() : nullptr;
}

void* fake_sel_registerName(const char* name) {
  // Registering a selector is expected under the same lock as sending the message, so the backend
  // has to take its lock before it prepares the call and not just around the send.
  fake->check_lock(std::string("sel_registerName ") + name, true);
  fake->registered.emplace_back(name);
  return fake->selector(name);
}

// objc_msgSend is one entry point for every message form: the backend calls it through a function type per
// message, and like the real one this fake reads the argument register only for messages that take one and
// answers every result kind (object, BOOL, NSUInteger, C string) in the integer result register.
std::uintptr_t fake_objc_msgSend(void* receiver, void* selector, std::uint64_t argument) {
  FakeMac& mac = *fake;
  const std::string& name = *static_cast<const std::string*>(selector);
  // Unlike the real runtime, which ignores a message to nil, this dereferences the receiver. The
  // backend therefore has to stop at a zero answer before it sends the next message. The reference
  // stays good while answers below append to the same deque.
  const FakeObject& self = *static_cast<const FakeObject*>(receiver);
  mac.check_lock("objc_msgSend " + name, true);
  if (mac.pools.empty()) ++mac.messages_outside_pool;
  // An Objective-C selector with one argument ends in a colon. So "count" is logged as "apps
  // count", while "objectAtIndex:" with 3 is logged as "apps objectAtIndex: 3"; for the first form
  // the argument register may hold anything and is not looked at.
  const bool takes_argument = name.back() == ':';
  mac.messages.push_back(self.label + " " + name + (takes_argument ? " " + std::to_string(argument) : ""));
  const auto address = [](const void* object) { return reinterpret_cast<std::uintptr_t>(object); };
  using Kind = FakeObject::Kind;

  if (self.kind == Kind::workspace_class && name == "sharedWorkspace") {
    return mac.workspace_nil ? 0 : address(mac.object(Kind::workspace, 0, "workspace"));
  }
  if (self.kind == Kind::workspace && name == "runningApplications") {
    return address(mac.object(Kind::array, 0, "apps"));
  }
  if (self.kind == Kind::workspace && name == "frontmostApplication") {
    if (!mac.front) return 0;
    return address(mac.object(Kind::app, *mac.front, "app" + std::to_string(*mac.front)));
  }
  if (self.kind == Kind::array && name == "count") return mac.apps.size();
  if (self.kind == Kind::array && name == "objectAtIndex:") {
    // Two cases answer nil: an index past the end, and an entry that is listed but empty. The
    // second lets a test put a hole in the middle of the list.
    if (argument >= mac.apps.size() || !mac.apps[argument]) return 0;
    return address(mac.object(Kind::app, argument, "app" + std::to_string(argument)));
  }
  if (self.kind == Kind::app && name == "localizedName") {
    if (!mac.apps[self.index] || !mac.apps[self.index]->name) return 0;
    return address(mac.object(Kind::string, self.index, "name" + std::to_string(self.index)));
  }
  if (self.kind == Kind::string && name == "UTF8String") {
    const FakeApp& app = *mac.apps[self.index];
    // The address points into the name stored in the apps list, so the bytes are good only while
    // that entry stands. The name is known to be there, because a string object is made only for
    // an app that has one.
    return app.utf8_null ? 0 : address(app.name->c_str());
  }
  if (self.kind == Kind::app && name == "activateWithOptions:") {
    const FakeApp& app = *mac.apps[self.index];
    if (app.activates) mac.front = self.index;
    return app.activates ? 1 : 0;
  }
  // Reached when no pair of receiver kind and selector above matched, for example a known selector
  // sent to the wrong kind of object. The test fails with the logged message instead of going on
  // quietly with a nil.
  ADD_FAILURE() << "unexpected message: " << mac.messages.back();
  return 0;
}

// Pool tokens are the pools' numbers, so that a pop of the wrong pool shows.
void* fake_objc_autoreleasePoolPush() {
  // The counter is raised before use, so the first token is 1 and no token is a null pointer.
  // pools_opened only grows, while the list shrinks again with each pop.
  fake->pools.push_back(++fake->pools_opened);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(fake->pools.back()));
}

void fake_objc_autoreleasePoolPop(void* pool) {
  EXPECT_FALSE(fake->pools.empty());
  // The expectation above records the failure but does not leave the function, so this return is
  // what keeps back() and pop_back() from running on an empty vector.
  if (fake->pools.empty()) return;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pool), static_cast<std::uintptr_t>(fake->pools.back()));
  fake->pools.pop_back();
}

FakeEvent& event_of(void* event) { return *static_cast<FakeEvent*>(event); }
std::string id_of(void* event) { return "#" + std::to_string(event_of(event).id); }

void* fake_CGEventCreateKeyboardEvent(void* source, std::uint16_t code, bool down) {
  FakeMac& mac = *fake;
  mac.check_lock("CGEventCreateKeyboardEvent", false);
  EXPECT_EQ(source, nullptr);
  // Counts the creation attempts logged so far, failed ones included, which gives this call its
  // 0-based index. Typing "ABC" with fail_create_at 2 creates A down (0) and A up (1), then fails
  // at B down (2).
  const int call = static_cast<int>(std::count_if(mac.cg_calls.begin(), mac.cg_calls.end(),
                                                  [](const std::string& line) { return line.rfind("create", 0) == 0; }));
  // An empty optional is not equal to any int, so without a chosen failure every creation
  // succeeds.
  if (mac.fail_create_at == call) {
    mac.cg_calls.push_back("create " + std::to_string(code) + (down ? " down" : " up") + " NULL");
    return nullptr;
  }
  // The number is taken before the append and so starts at 1. A failed creation stores nothing and
  // uses up no number, which is why the events list holds just the events that somebody has to
  // release.
  mac.events.push_back({static_cast<int>(mac.events.size()) + 1, code, down, std::nullopt, u"", 0, 0});
  mac.cg_calls.push_back("create " + std::to_string(code) + (down ? " down " : " up ") + id_of(&mac.events.back()));
  return &mac.events.back();
}

void fake_CGEventSetFlags(void* event, std::uint64_t flags) {
  fake->check_lock("CGEventSetFlags", false);
  event_of(event).flags = flags;
  fake->cg_calls.push_back("flags " + id_of(event) + " " + std::to_string(flags));
}

void fake_CGEventKeyboardSetUnicodeString(void* event, std::uint64_t count, const std::uint16_t* units) {
  fake->check_lock("CGEventKeyboardSetUnicodeString", false);
  // Copies the code units, so the backend's buffer has to last only for this call. The count is in
  // UTF-16 units, not characters: a character beyond U+FFFF comes as 2.
  event_of(event).units.assign(units, units + count);
  fake->cg_calls.push_back("unicode " + id_of(event) + " " + std::to_string(count));
}

void fake_CGEventPost(std::uint32_t tap, void* event) {
  fake->check_lock("CGEventPost", false);
  ++event_of(event).posts;
  fake->cg_calls.push_back("post " + std::to_string(tap) + " " + id_of(event));
}

// The CFRelease found through CoreGraphics, which in this setup is given keyboard events. It only
// counts: the event stays in the deque, so that its posts, flags and releases can still be read
// after the operation.
void fake_CFRelease(const void* object) {
  void* event = const_cast<void*>(object);
  ++event_of(event).releases;
  fake->cg_calls.push_back("release " + id_of(event));
}

std::uint8_t fake_AXIsProcessTrusted() {
  fake->check_lock("AXIsProcessTrusted", false);
  ++fake->trusted_calls;
  return fake->trusted_answer;
}

// The prompt's pieces: constants are plain objects whose addresses the loader gives.
const char PROMPT_KEY_OBJECT[] = "AXTrustedCheckOptionPrompt";
const char TRUE_OBJECT[] = "true";
// A loader gives the address of an exported variable, and this constant is itself a pointer. The
// backend has to read through the symbol once to get the key; passing on the symbol's own address
// would put the wrong pointer in the dictionary. The same holds for kCFBooleanTrue below.
const void* const fake_kAXTrustedCheckOptionPrompt = PROMPT_KEY_OBJECT;
const void* const fake_kCFBooleanTrue = TRUE_OBJECT;
// Only the addresses of these two matter: they are passed on as they come from the loader and
// compared by address, and their values are not read. This is the difference from the two
// constants above, which have to be read through.
const int fake_kCFTypeDictionaryKeyCallBacks = 1;
const int fake_kCFTypeDictionaryValueCallBacks = 2;

std::uint8_t fake_AXIsProcessTrustedWithOptions(const void* options) {
  fake->check_lock("AXIsProcessTrustedWithOptions", false);
  const auto& dictionary = *static_cast<const FakeDictionary*>(options);
  std::string line = "AXIsProcessTrustedWithOptions {";
  for (const auto& [key, value] : dictionary.entries) {
    line += std::string(static_cast<const char*>(key)) + ": " + static_cast<const char*>(value);
  }
  line += "}";
  // The callbacks are what make a real dictionary retain and compare its entries as CF objects. A
  // backend that passed null or swapped the two would still give the right entries, so the mistake
  // is written into the logged line, where the comparison finds it.
  if (dictionary.key_callbacks != &fake_kCFTypeDictionaryKeyCallBacks ||
      dictionary.value_callbacks != &fake_kCFTypeDictionaryValueCallBacks) {
    line += " without the CFType callbacks";
  }
  fake->prompt_calls.push_back(line);
  return fake->trusted_answer;
}

const void* fake_CFDictionaryCreate(const void* allocator, const void* const* keys, const void* const* values,
                                    long count, const void* key_callbacks, const void* value_callbacks) {
  EXPECT_EQ(allocator, nullptr);
  fake->dictionaries.push_back({{}, key_callbacks, value_callbacks});
  // Takes the pairs over one by one, so the key and value arrays may be locals of the caller that
  // end after the call.
  for (long i = 0; i < count; ++i) fake->dictionaries.back().entries.emplace_back(keys[i], values[i]);
  return &fake->dictionaries.back();
}

// The CFRelease found through CoreFoundation, kept apart from the CoreGraphics one because the two
// get different objects. A dictionary released through the CoreGraphics entry would be treated as
// a FakeEvent, and dictionaries[0].releases would stay 0.
void fake_CF_CFRelease(const void* object) {
  ++static_cast<FakeDictionary*>(const_cast<void*>(object))->releases;
}

// Owned copies of the backend's path constants, so that they can be joined with + and compared by
// content. They have to stand above FULL_LOAD: objects at namespace scope in one file are
// initialised in the order they are written, and FULL_LOAD is built from them.
const std::string OBJC(OBJC_RUNTIME_PATH);
const std::string APPKIT(APPKIT_PATH);
const std::string CG(CORE_GRAPHICS_PATH);
const std::string AS(APPLICATION_SERVICES_PATH);
const std::string CF(CORE_FOUNDATION_PATH);

template <typename Function>
void* address_of(Function* function) {
  // Turns a function pointer into the untyped address a dynamic loader returns. The backend casts
  // it back to its own function type, so each fake's parameters have to fit the type the backend
  // calls it through.
  return reinterpret_cast<void*>(function);
}

// Opens the four libraries by their paths and resolves the fakes in them; any library or symbol can be
// taken away. Records every call in order.
class FakeLibraries final : public MacOsLibraries {
 public:
  FakeLibraries() {
    // The key is library and name together, so a symbol asked of the wrong library is not found.
    // CFRelease needs this: it is listed under both CoreGraphics and CoreFoundation, with a
    // different fake for each.
    symbols_ = {
        {{OBJC, "objc_getClass"}, address_of(&fake_objc_getClass)},
        {{OBJC, "sel_registerName"}, address_of(&fake_sel_registerName)},
        {{OBJC, "objc_msgSend"}, address_of(&fake_objc_msgSend)},
        {{OBJC, "objc_autoreleasePoolPush"}, address_of(&fake_objc_autoreleasePoolPush)},
        {{OBJC, "objc_autoreleasePoolPop"}, address_of(&fake_objc_autoreleasePoolPop)},
        {{CG, "CGEventCreateKeyboardEvent"}, address_of(&fake_CGEventCreateKeyboardEvent)},
        {{CG, "CGEventSetFlags"}, address_of(&fake_CGEventSetFlags)},
        {{CG, "CGEventKeyboardSetUnicodeString"}, address_of(&fake_CGEventKeyboardSetUnicodeString)},
        {{CG, "CGEventPost"}, address_of(&fake_CGEventPost)},
        {{CG, "CFRelease"}, address_of(&fake_CFRelease)},
        {{AS, "AXIsProcessTrusted"}, address_of(&fake_AXIsProcessTrusted)},
        {{AS, "AXIsProcessTrustedWithOptions"}, address_of(&fake_AXIsProcessTrustedWithOptions)},
        {{AS, "kAXTrustedCheckOptionPrompt"}, const_cast<void*>(static_cast<const void*>(&fake_kAXTrustedCheckOptionPrompt))},
        {{CF, "CFDictionaryCreate"}, address_of(&fake_CFDictionaryCreate)},
        {{CF, "kCFTypeDictionaryKeyCallBacks"}, const_cast<int*>(&fake_kCFTypeDictionaryKeyCallBacks)},
        {{CF, "kCFTypeDictionaryValueCallBacks"}, const_cast<int*>(&fake_kCFTypeDictionaryValueCallBacks)},
        {{CF, "kCFBooleanTrue"}, const_cast<void*>(static_cast<const void*>(&fake_kCFBooleanTrue))},
        {{CF, "CFRelease"}, address_of(&fake_CF_CFRelease)},
    };
  }

  void* open(const std::string& path) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Logged before the path is checked, so an open that fails still counts. That is why a missing
    // runtime gives a record of exactly one line.
    calls_.push_back("open " + path);
    // Sleeps with the lock held, so another thread's open, symbol or calls has to wait for it. A
    // load that started alongside would still leave its own lines in the record, only later.
    if (open_delay.count() > 0) std::this_thread::sleep_for(open_delay);
    if (missing.count(path) || !(path == OBJC || path == APPKIT || path == CG || path == AS || path == CF)) {
      return nullptr;
    }
    // The handle is the address of the stored path, which symbol() casts back to learn the library
    // it was asked for. Opening the same path again gives the same handle.
    return const_cast<std::string*>(&*paths_.insert(path).first);
  }

  void* symbol(void* handle, const std::string& name) override {
    std::lock_guard<std::mutex> hold(lock_);
    // A null handle from a failed open would be dereferenced here, so the backend must not ask for
    // symbols in a library it could not open.
    const std::string& path = *static_cast<const std::string*>(handle);
    calls_.push_back("symbol " + path + " " + name);
    // Goes by name alone, whichever library is asked. Putting "CFRelease" in the set therefore
    // removes it from CoreGraphics and CoreFoundation at once.
    if (missing.count(name)) return nullptr;
    auto found = symbols_.find({path, name});
    return found == symbols_.end() ? nullptr : found->second;
  }

  // Returns a copy made under the lock, so the caller can compare it at leisure while other
  // threads may still be adding lines.
  Lines calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

  std::set<std::string> missing;  // library paths and symbol names that are not there
  std::chrono::milliseconds open_delay{0};

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, void*> symbols_;
  std::set<std::string> paths_;
  Lines calls_;
};

// The whole load, in order, when everything is there.
const Lines FULL_LOAD = {
    "open " + OBJC,
    "symbol " + OBJC + " objc_getClass",
    "symbol " + OBJC + " sel_registerName",
    "symbol " + OBJC + " objc_msgSend",
    "symbol " + OBJC + " objc_autoreleasePoolPush",
    "symbol " + OBJC + " objc_autoreleasePoolPop",
    "open " + APPKIT,
    "open " + CG,
    "symbol " + CG + " CGEventCreateKeyboardEvent",
    "symbol " + CG + " CGEventSetFlags",
    "symbol " + CG + " CGEventKeyboardSetUnicodeString",
    "symbol " + CG + " CGEventPost",
    "symbol " + CG + " CFRelease",
    "open " + AS,
    "symbol " + AS + " AXIsProcessTrusted",
    "symbol " + AS + " AXIsProcessTrustedWithOptions",
    "symbol " + AS + " kAXTrustedCheckOptionPrompt",
    "open " + CF,
    "symbol " + CF + " CFDictionaryCreate",
    "symbol " + CF + " kCFTypeDictionaryKeyCallBacks",
    "symbol " + CF + " kCFTypeDictionaryValueCallBacks",
    "symbol " + CF + " kCFBooleanTrue",
    "symbol " + CF + " CFRelease",
};

// The count must not exceed the number of lines, since the end iterator is not checked. Callers
// pass positions within FULL_LOAD, or 8 after a text that is expected to log more than that.
Lines first_lines(const Lines& lines, std::size_t count) { return Lines(lines.begin(), lines.begin() + count); }

// Members are built anew for each test, so counts and records do not carry over. Tests that point
// the global at a local FakeMac set it back to mac_ at the end, because the local is gone by then.
class MacOsEventBackend : public ::testing::Test {
 protected:
  void SetUp() override { fake = &mac_; }
  void TearDown() override { fake = nullptr; }

  MacOsCgEventBackend make(std::string os = "Darwin") {
    // Returning the freshly built object constructs it directly in the caller's variable, so the
    // backend needs neither copy nor move. The name function captures the text by value, because
    // the parameter ends with this call, and the fixture by pointer for its counter.
    return MacOsCgEventBackend(libraries_, runner_, [this, os] {
      ++os_name_calls_;
      return os;
    });
  }
  // A loaded backend over the fakes, with the load's own records cleared.
  void load(MacOsCgEventBackend& backend) {
    // A failed ASSERT leaves only this helper, not the test that called it. Just the class lookups
    // are cleared; the library calls and the count of name requests keep what the load added.
    ASSERT_TRUE(backend.available());
    mac_.classes_asked.clear();
  }
  // Appends to the list instead of replacing it, which the test of the 512 limit uses to place two
  // names after 511 others.
  void list_apps(std::initializer_list<std::string> names) {
    for (const std::string& name : names) mac_.apps.push_back(FakeApp{name});
  }

  FakeMac mac_;
  FakeLibraries libraries_;
  FakeProcessRunner runner_;
  int os_name_calls_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Loading

TEST_F(MacOsEventBackend, LoadsTheFourLibrariesInOrderOnceAndFindsTheWorkspaceClass) {
  MacOsCgEventBackend backend = make();
  EXPECT_TRUE(backend.available());
  EXPECT_EQ(libraries_.calls(), FULL_LOAD);
  EXPECT_EQ(mac_.classes_asked, Lines{"NSWorkspace"});
  EXPECT_TRUE(mac_.messages.empty()) << "the load sends no message";

  EXPECT_TRUE(backend.available());
  EXPECT_EQ(libraries_.calls().size(), FULL_LOAD.size()) << "a loaded instance never loads again";
  EXPECT_EQ(os_name_calls_, 1);
}

TEST_F(MacOsEventBackend, OtherSystemsLoadNothing) {
  // The lower-case "darwin" shows that the name is compared exactly. Each instance is used four
  // times but asks once, giving 5 requests for 5 names: a refused load counts as attempted just
  // like one that succeeded.
  for (const char* os : {"Linux", "Windows", "darwin", "FreeBSD", ""}) {
    MacOsCgEventBackend backend = make(os);
    EXPECT_FALSE(backend.available()) << "case: " << os;
    EXPECT_FALSE(backend.available()) << "case: " << os;
    EXPECT_FALSE(backend.find_app({"Finder"})) << "case: " << os;
    EXPECT_FALSE(backend.type_text("A")) << "case: " << os;
  }
  EXPECT_EQ(os_name_calls_, 5) << "each instance asks for the system's name once";
  EXPECT_TRUE(libraries_.calls().empty());
  EXPECT_TRUE(mac_.cg_calls.empty());
}

TEST_F(MacOsEventBackend, TheLoadedFlagIsSetBeforeTheSystemIsEvenAsked) {
  // The instance is an optional so that the name function can refer to it before it is built. The
  // function runs only at the first available(), when emplace has finished. Its counter lets just
  // the first request nest, so a flag set too late would show as names_asked 2 and not as endless
  // recursion.
  std::optional<MacOsCgEventBackend> backend;
  std::optional<bool> nested;
  int names_asked = 0;
  backend.emplace(libraries_, runner_, [&] {
    // A use of the instance from inside its own load finds the load already attempted.
    if (++names_asked == 1) nested = backend->available();
    return std::string("Darwin");
  });
  EXPECT_TRUE(backend->available());
  ASSERT_TRUE(nested.has_value());
  // The inner call sees a load that has been attempted but has not succeeded yet, so it answers
  // false; the outer call then completes the load and answers true.
  EXPECT_FALSE(*nested);
  EXPECT_EQ(names_asked, 1);
}

TEST_F(MacOsEventBackend, AnyMissingRequiredPieceMakesItUnusableAndIsNotRetriedOnThatInstance) {
  struct Case {
    const char* name;
    std::string missing;
    std::size_t calls_made;  // how far into FULL_LOAD the load gets
    bool asks_for_class;
  };
  const Case cases[] = {
      {"runtime", OBJC, 1, false},
      {"objc_getClass", "objc_getClass", 2, false},
      {"sel_registerName", "sel_registerName", 3, false},
      {"objc_msgSend", "objc_msgSend", 4, false},
      {"AppKit", APPKIT, 7, false},
      {"CoreGraphics", CG, 8, false},
      {"CGEventCreateKeyboardEvent", "CGEventCreateKeyboardEvent", 9, false},
      {"CGEventSetFlags", "CGEventSetFlags", 10, false},
      {"CGEventKeyboardSetUnicodeString", "CGEventKeyboardSetUnicodeString", 11, false},
      {"CGEventPost", "CGEventPost", 12, false},
      {"CFRelease", "CFRelease", 13, false},
      {"NSWorkspace", "", FULL_LOAD.size(), true},
  };
  for (const Case& row : cases) {
    FakeMac mac;
    fake = &mac;
    FakeLibraries libraries;
    if (row.missing.empty()) {
      mac.knows_workspace = false;
    } else {
      libraries.missing.insert(row.missing);
    }
    MacOsCgEventBackend backend(libraries, runner_, [] { return std::string("Darwin"); });
    EXPECT_FALSE(backend.available()) << "case: " << row.name;
    EXPECT_EQ(libraries.calls(), first_lines(FULL_LOAD, row.calls_made)) << "case: " << row.name;
    EXPECT_EQ(mac.classes_asked.size(), row.asks_for_class ? 1u : 0u) << "case: " << row.name;

    EXPECT_FALSE(backend.available()) << "case: " << row.name;
    EXPECT_FALSE(backend.find_app({"Finder"})) << "case: " << row.name;
    EXPECT_FALSE(backend.frontmost()) << "case: " << row.name;
    EXPECT_FALSE(backend.activate("Finder")) << "case: " << row.name;
    EXPECT_FALSE(backend.key(36)) << "case: " << row.name;
    // Compares against the count from the first attempt after five further uses of the instance,
    // so a retry from any one of them would show.
    EXPECT_EQ(libraries.calls().size(), row.calls_made) << "case: " << row.name << ": loaded a second time";
    EXPECT_TRUE(mac.messages.empty()) << "case: " << row.name;
    EXPECT_TRUE(mac.cg_calls.empty()) << "case: " << row.name;
  }
  fake = &mac_;
}

TEST_F(MacOsEventBackend, AccessibilityIsOptionalAndAskedLiveEachTime) {
  struct Case {
    const char* name;
    std::string missing;
    std::uint8_t answer;
    bool trusted;
    int calls_per_ask;
  };
  // In the first two rows the fake would answer 0, so the expected true can only come from the
  // backend's own default when the function is not there. In the last row 0x80 has its lowest bit
  // clear, which tells a test for non-zero from one for 1 or for the lowest bit.
  const Case cases[] = {
      {"ApplicationServices missing", AS, 0, true, 0},
      {"AXIsProcessTrusted missing", "AXIsProcessTrusted", 0, true, 0},
      {"not trusted", "", 0, false, 1},
      {"trusted", "", 1, true, 1},
      {"any non-zero answer", "", 0x80, true, 1},
  };
  for (const Case& row : cases) {
    FakeMac mac;
    fake = &mac;
    mac.trusted_answer = row.answer;
    FakeLibraries libraries;
    if (!row.missing.empty()) libraries.missing.insert(row.missing);
    MacOsCgEventBackend backend(libraries, runner_, [] { return std::string("Darwin"); });
    EXPECT_TRUE(backend.available()) << "case: " << row.name;
    EXPECT_EQ(backend.trusted(), row.trusted) << "case: " << row.name;
    EXPECT_EQ(backend.trusted(), row.trusted) << "case: " << row.name;
    // Each row asks twice, so a remembered answer would give 1 call where 2 are expected; the rows
    // without the function expect 0.
    EXPECT_EQ(mac.trusted_calls, 2 * row.calls_per_ask) << "case: " << row.name;
  }
  fake = &mac_;
}

TEST_F(MacOsEventBackend, ThePromptAsksOnceWithThePromptOptionAndReleasesItsDictionary) {
  mac_.trusted_answer = 0;
  MacOsCgEventBackend backend = make();
  load(backend);
  mac_.lock_to_check = &backend.message_lock();
  EXPECT_FALSE(backend.trusted()) << "the plain question never prompts";
  EXPECT_TRUE(mac_.prompt_calls.empty());

  // True although the fake answers 0: the result tells whether this call put the question, not
  // whether permission was given. The later calls give false without reaching the system, as the
  // single logged line shows.
  EXPECT_TRUE(backend.prompt_for_trust());
  EXPECT_FALSE(backend.prompt_for_trust()) << "once per instance, and the instance is the process's";
  EXPECT_FALSE(backend.prompt_for_trust());
  EXPECT_EQ(mac_.prompt_calls, Lines{"AXIsProcessTrustedWithOptions {AXTrustedCheckOptionPrompt: true}"});
  ASSERT_EQ(mac_.dictionaries.size(), 1u);
  EXPECT_EQ(mac_.dictionaries[0].releases, 1);
  EXPECT_TRUE(mac_.lock_violations.empty()) << ::testing::PrintToString(mac_.lock_violations);
  EXPECT_TRUE(mac_.messages.empty());
}

TEST_F(MacOsEventBackend, WithoutAnyPieceOfThePromptNothingIsAsked) {
  // Losing any one piece turns the whole prompt off, even AXIsProcessTrusted, which the prompt
  // call itself does not go through. CFRelease could not stand in this list: the set works by
  // name, so it would vanish from CoreGraphics too, where it is required, and available() would be
  // false.
  for (const std::string& missing : {AS, std::string("AXIsProcessTrusted"), std::string("AXIsProcessTrustedWithOptions"),
                                     std::string("kAXTrustedCheckOptionPrompt"), CF, std::string("CFDictionaryCreate"),
                                     std::string("kCFTypeDictionaryKeyCallBacks"),
                                     std::string("kCFTypeDictionaryValueCallBacks"), std::string("kCFBooleanTrue")}) {
    FakeMac mac;
    fake = &mac;
    mac.trusted_answer = 0;
    FakeLibraries libraries;
    libraries.missing.insert(missing);
    MacOsCgEventBackend backend(libraries, runner_, [] { return std::string("Darwin"); });
    EXPECT_TRUE(backend.available()) << "case: " << missing << ": the prompt is optional";
    EXPECT_FALSE(backend.prompt_for_trust()) << "case: " << missing;
    EXPECT_TRUE(mac.prompt_calls.empty()) << "case: " << missing;
    // No dictionary was made either, so the pieces are checked before anything is created that
    // would have to be released again.
    EXPECT_TRUE(mac.dictionaries.empty()) << "case: " << missing;
  }
  fake = &mac_;
}

TEST_F(MacOsEventBackend, BaseBehavioursFailExceptTrusted) {
  MacOsBackend base;
  EXPECT_FALSE(base.available());
  EXPECT_FALSE(base.find_app({"Finder"}));
  EXPECT_FALSE(base.frontmost());
  EXPECT_FALSE(base.activate("Finder"));
  EXPECT_FALSE(base.type_text("A"));
  EXPECT_FALSE(base.key(36));
  EXPECT_FALSE(base.cmd_a());
  // The one true among the defaults. It agrees with the event backend, which also counts as
  // trusted when the system offers no function to ask.
  EXPECT_TRUE(base.trusted());
  EXPECT_FALSE(base.activate_via_open("Finder"));
  EXPECT_FALSE(base.prompt_for_trust());
}

// ---------------------------------------------------------------------------------------------------------
// The shared instance

TEST_F(MacOsEventBackend, SharedInstanceIsCachedOnlyOnceItLoadsAndAFailedLoadIsTriedAfresh) {
  MacOsBackendCache cache;
  libraries_.missing.insert(CG);
  int made = 0;
  // Each instance made here shares the fixture's libraries, so the record adds up over all
  // attempts, and a change to the missing set is seen by the next instance but not by one that has
  // already failed.
  const auto make_backend = [&]() -> std::unique_ptr<MacOsBackend> {
    ++made;
    return std::make_unique<MacOsCgEventBackend>(libraries_, runner_, [] { return std::string("Darwin"); });
  };
  // Opening the runtime is the first step of a load, so counting it counts loads, including those
  // that stop later at the missing CoreGraphics.
  const auto opens_of_runtime = [&] {
    const Lines calls = libraries_.calls();
    return std::count(calls.begin(), calls.end(), "open " + OBJC);
  };

  EXPECT_EQ(_macos_backend_instance_in(cache, make_backend), nullptr);
  EXPECT_EQ(_macos_backend_instance_in(cache, make_backend), nullptr);
  EXPECT_EQ(made, 2) << "a new instance at every call while none loads";
  EXPECT_EQ(opens_of_runtime(), 2) << "and a new load";
  EXPECT_TRUE(cache.entries.empty());

  libraries_.missing.clear();
  MacOsBackend* shared = _macos_backend_instance_in(cache, make_backend);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(_macos_backend_instance_in(cache, make_backend), shared);
  EXPECT_EQ(_macos_backend_instance_in(cache, make_backend), shared);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(opens_of_runtime(), 3);
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries.begin()->first, "inst");
}

TEST_F(MacOsEventBackend, EightThreadsAskingAtOnceLoadOnceAndShareTheInstance) {
  MacOsBackendCache cache;
  libraries_.open_delay = 5ms;  // a slow load, so that the other threads arrive while it runs
  std::atomic<int> made{0};
  const auto make_backend = [&]() -> std::unique_ptr<MacOsBackend> {
    ++made;
    return std::make_unique<MacOsCgEventBackend>(libraries_, runner_, [] { return std::string("Darwin"); });
  };
  constexpr int THREADS = 8;
  // Holds every thread until all eight have arrived, so the calls start close together instead of
  // one after another as the threads are created.
  std::latch start(THREADS);
  // Sized in advance so that each thread writes to a slot of its own. With no growth and no shared
  // element, the writes need no lock, and the joins below make them visible to this thread.
  std::vector<MacOsBackend*> got(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[static_cast<std::size_t>(i)] = _macos_backend_instance_in(cache, make_backend);
    });
  }
  // All threads are joined before the first ASSERT. An ASSERT returns from the test at once, and
  // destroying a thread that is still joinable would end the whole program.
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(got[0], nullptr);
  for (MacOsBackend* each : got) EXPECT_EQ(each, got[0]);
  EXPECT_EQ(made.load(), 1);
  // Compares the full record and not just its length: a second load, finished or broken off, would
  // leave extra lines.
  EXPECT_EQ(libraries_.calls(), FULL_LOAD);
}

TEST(MacOsSharedInstance, OnThisLinuxSystemThereIsNone) {
  // Runs without the fixture, on the process-wide instance and the real system name. Asking twice
  // shows that the null answer is repeatable; the test holds only where the system is not a Mac.
  EXPECT_EQ(_macos_backend_instance(), nullptr);
  EXPECT_EQ(_macos_backend_instance(), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Finding, activating and the frontmost application

TEST_F(MacOsEventBackend, FindAppTakesTheFirstListedApplicationThatMatchesAnyAlternative) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    std::vector<std::string> alternatives;
    std::optional<std::string> found;
  };
  // The first row fixes the nesting of the loops. Going through the applications outside, "Webull"
  // is met first and matches the second alternative. With the alternatives outside, "Desktop"
  // would be tried first and give "Webull Desktop". The second row swaps the listing, and the
  // answer changes with it.
  const Case cases[] = {
      {"applications outside, alternatives inside", {"Webull", "Webull Desktop"}, {"Desktop", "Webull"}, "Webull"},
      {"the opposite listing", {"Webull Desktop", "Webull"}, {"Desktop", "Webull"}, "Webull Desktop"},
      {"letter case does not count", {"Finder", "TradingView"}, {"tradingview"}, "TradingView"},
      {"a whole word of the name", {"Finder", "Trader Workstation"}, {"WORKSTATION"}, "Trader Workstation"},
      {"not inside a word", {"Finder", "Trader Workstation"}, {"WORK"}, std::nullopt},
      {"beyond ASCII", {"Finder", "\xC3\x89TOILE Pro"}, {"\xC3\xA9toile"}, "\xC3\x89TOILE Pro"},
      {"no hit", {"Finder", "Safari"}, {"TradingView"}, std::nullopt},
      {"no alternatives", {"Finder"}, {}, std::nullopt},
      {"nothing running", {}, {"Finder"}, std::nullopt},
  };
  for (const Case& row : cases) {
    mac_.apps.clear();
    for (const std::string& name : row.listed) mac_.apps.push_back(FakeApp{name});
    MacOsCgEventBackend backend = make();
    EXPECT_EQ(backend.find_app(row.alternatives), row.found) << "case: " << row.name;
  }
}

TEST_F(MacOsEventBackend, FindAppMatchesAlternativesAsWholeWords) {
  struct Case {
    std::string running;
    std::string alternative;
    bool found;
  };
  // A match may end at a space, a colon or the end of the name, so "DAS:AAPL" counts, while a
  // letter on either side rules it out: "Pandas" has one before, "Dashboard" one after, "ADASTRA"
  // both. "Trader+" shows that an alternative may itself end in a character that is no letter.
  const Case cases[] = {
      {"DAS Trader Pro", "DAS", true},
      {"Montage - DAS", "DAS", true},
      {"das", "DAS", true},
      {"DAS:AAPL", "DAS", true},
      {"My Dashboard - Chromium", "DAS", false},
      {"Pandas", "DAS", false},
      {"ADASTRA", "DAS", false},
      {"AAPL 187.20 \u2014 TradingView", "TradingView", true},
      {"TradingViewer", "TradingView", false},
      {"Fidelity Trader+ 2.1", "Trader+", true},
      // The defaults of every target against the names their applications have on a Mac.
      {"DAS Trader Pro", "DAS", true},
      {"Trader Workstation", "Trader Workstation", true},
      {"IBKR Desktop", "IBKR Desktop", true},
      {"Webull Desktop", "Webull", true},
      {"Lightspeed Trader", "Lightspeed", true},
      {"thinkorswim", "thinkorswim", true},
      {"TradingView", "TradingView", true},
      {"Fidelity Trader+", "Fidelity Trader+", true},
      {"Active Trader Pro", "Active Trader Pro", true},
  };
  for (const Case& row : cases) {
    mac_.apps = {FakeApp{"Finder"}, FakeApp{row.running}};
    MacOsCgEventBackend backend = make();
    // The result is the full name of the running application, not the alternative that matched it,
    // because activate() compares whole names exactly.
    EXPECT_EQ(backend.find_app({row.alternative}), row.found ? std::optional<std::string>(row.running) : std::nullopt)
        << "case: " << row.running << " / " << row.alternative;
  }
  // With the dashboard listed first, the DAS application further down is the one found.
  mac_.apps = {FakeApp{"My Dashboard - Chromium"}, FakeApp{"DAS Trader Pro"}};
  MacOsCgEventBackend backend = make();
  EXPECT_EQ(backend.find_app({"DAS"}), "DAS Trader Pro");
}

TEST_F(MacOsEventBackend, ListingSendsTheTableMessagesAndSkipsWhatHasNoName) {
  // One entry for each way a name can be unusable: a nil application, a nil name, NULL bytes and
  // an empty name. The only match stands last, so the search has to get past all of them, and its
  // stray byte 0xFF tests the decoding.
  mac_.apps = {FakeApp{"Finder"}, std::nullopt, FakeApp{std::nullopt}, FakeApp{"Ghost", true}, FakeApp{""},
               FakeApp{"Trading\xFFView"}};
  MacOsCgEventBackend backend = make();
  load(backend);
  EXPECT_EQ(backend.find_app({"view"}), "Trading\xEF\xBF\xBDView") << "invalid UTF-8 becomes U+FFFD";
  const Lines expected = {
      "NSWorkspace sharedWorkspace", "workspace runningApplications", "apps count",
      "apps objectAtIndex: 0",       "app0 localizedName",            "name0 UTF8String",
      "apps objectAtIndex: 1",       // nil: skipped
      "apps objectAtIndex: 2",       "app2 localizedName",            // nil name: skipped
      "apps objectAtIndex: 3",       "app3 localizedName",            "name3 UTF8String",  // NULL bytes
      "apps objectAtIndex: 4",       "app4 localizedName",            "name4 UTF8String",  // empty
      "apps objectAtIndex: 5",       "app5 localizedName",            "name5 UTF8String",
  };
  EXPECT_EQ(mac_.messages, expected);
  // The 18 messages come with 18 registrations, although "objectAtIndex:" alone occurs six times:
  // selectors are registered again for each message and not kept.
  EXPECT_EQ(mac_.registered.size(), expected.size()) << "every message registers its selector";

  mac_.messages.clear();
  EXPECT_FALSE(backend.find_app({"Ghost"}));
  EXPECT_FALSE(backend.activate("Ghost"));
  EXPECT_EQ(std::count(mac_.messages.begin(), mac_.messages.end(), "workspace runningApplications"), 2)
      << "the running applications are asked afresh each time";
}

TEST_F(MacOsEventBackend, ANilWorkspaceListsNothing) {
  // There is an application to find and one in front, so only the nil workspace can explain the
  // empty answers. Each of the three operations stops after its first message.
  list_apps({"Finder"});
  mac_.front = 0;
  mac_.workspace_nil = true;
  MacOsCgEventBackend backend = make();
  EXPECT_FALSE(backend.find_app({"Finder"}));
  EXPECT_FALSE(backend.frontmost());
  EXPECT_FALSE(backend.activate("Finder"));
  EXPECT_EQ(mac_.messages, Lines(3, "NSWorkspace sharedWorkspace"));
}

TEST_F(MacOsEventBackend, OnlyTheFirst512ApplicationsAreConsidered) {
  // These take indexes 0 to 510, which puts "Last Seen" at 511, the last index considered, and
  // "Never Seen" at 512, the first one ignored.
  for (int i = 0; i < 511; ++i) mac_.apps.push_back(FakeApp{"Helper " + std::to_string(i)});
  list_apps({"Last Seen", "Never Seen"});
  MacOsCgEventBackend backend = make();
  load(backend);
  EXPECT_EQ(backend.find_app({"Last Seen"}), "Last Seen");
  EXPECT_FALSE(backend.find_app({"Never Seen"}));
  EXPECT_FALSE(backend.activate("Never Seen"));
  EXPECT_EQ(std::count(mac_.messages.begin(), mac_.messages.end(), "apps objectAtIndex: 512"), 0);
  // All three searches get as far as index 511: the first finds its name there, the other two go
  // to the limit without a hit.
  EXPECT_EQ(std::count(mac_.messages.begin(), mac_.messages.end(), "apps objectAtIndex: 511"), 3);
}

TEST_F(MacOsEventBackend, ActivateSendsActivateWithOptionsToTheFirstExactMatchOnly) {
  list_apps({"Finder", "TradingView", "TradingView"});
  // The second "TradingView" would still accept. If the backend went on to it after the refusal,
  // activate() would answer true and the last message would name app2.
  mac_.apps[1]->activates = false;
  MacOsCgEventBackend backend = make();
  load(backend);

  EXPECT_FALSE(backend.activate("tradingview")) << "exact letter case only";
  EXPECT_EQ(std::count_if(mac_.messages.begin(), mac_.messages.end(),
                          [](const std::string& line) { return line.find("activateWithOptions:") != std::string::npos; }),
            0);

  EXPECT_FALSE(backend.activate("TradingView")) << "the first of that name answers NO and decides";
  EXPECT_EQ(mac_.messages.back(), "app1 activateWithOptions: 2");

  mac_.apps[1]->activates = true;
  EXPECT_TRUE(backend.activate("TradingView"));
  EXPECT_EQ(mac_.messages.back(), "app1 activateWithOptions: 2");
  EXPECT_FALSE(backend.activate("Safari"));
}

TEST_F(MacOsEventBackend, FrontmostIsAskedLiveAtEveryCall) {
  list_apps({"Finder", "TradingView"});
  MacOsCgEventBackend backend = make();
  load(backend);
  // With nothing in front, the exchange ends after two messages and no name is asked for, which is
  // why the expected log below begins with a shorter group than the two that follow.
  EXPECT_EQ(backend.frontmost(), std::nullopt);
  mac_.front = 0;
  EXPECT_EQ(backend.frontmost(), "Finder");
  mac_.front = 1;
  EXPECT_EQ(backend.frontmost(), "TradingView");
  const Lines expected = {
      "NSWorkspace sharedWorkspace", "workspace frontmostApplication",
      "NSWorkspace sharedWorkspace", "workspace frontmostApplication", "app0 localizedName", "name0 UTF8String",
      "NSWorkspace sharedWorkspace", "workspace frontmostApplication", "app1 localizedName", "name1 UTF8String",
  };
  EXPECT_EQ(mac_.messages, expected);
}

TEST_F(MacOsEventBackend, EachOperationFreesWhatItsMessagesHandBackInItsOwnPool) {
  list_apps({"Finder", "TradingView"});
  mac_.front = 0;
  MacOsCgEventBackend backend = make();
  load(backend);
  EXPECT_EQ(backend.find_app({"tradingview"}), "TradingView");
  EXPECT_TRUE(backend.activate("TradingView"));
  // The front was set to Finder at the start; it is the activation just before that moved it, so
  // this also shows that the message reached the right application.
  EXPECT_EQ(backend.frontmost(), "TradingView");
  EXPECT_EQ(mac_.pools_opened, 3) << "one pool per operation";
  EXPECT_TRUE(mac_.pools.empty()) << "every pool is closed";
  EXPECT_EQ(mac_.messages_outside_pool, 0);

  // A runtime without the pool functions still serves; its objects then live as long as the thread.
  for (const char* missing : {"objc_autoreleasePoolPush", "objc_autoreleasePoolPop"}) {
    FakeMac mac;
    fake = &mac;
    mac.apps.push_back(FakeApp{"Finder"});
    FakeLibraries libraries;
    libraries.missing.insert(missing);
    MacOsCgEventBackend without(libraries, runner_, [] { return std::string("Darwin"); });
    EXPECT_EQ(without.find_app({"finder"}), "Finder") << "case: " << missing;
    // In the second round the push function is there and only the pop is missing, yet no pool is
    // opened: one function without the other would leave pools that are never closed, so the
    // backend uses both or neither.
    EXPECT_EQ(mac.pools_opened, 0) << "case: " << missing;
  }
  fake = &mac_;
}

// ---------------------------------------------------------------------------------------------------------
// Keyboard events

struct PostedKey {
  // What an application would receive from one posted event, reduced to the parts worth comparing.
  // Event numbers and release counts are left out, so an expected list can be written by hand.
  CGKeyCode code;
  bool down;
  std::u16string units;
  std::optional<CGEventFlags> flags;
  bool operator==(const PostedKey&) const = default;
};

// Lets a failed comparison print readable keys instead of raw bytes. Code units come out in hex
// and the stream is set back to decimal after each one, so the down event for "N" reads {45 down
// units 4e}.
std::ostream& operator<<(std::ostream& out, const PostedKey& key) {
  out << "{" << key.code << (key.down ? " down" : " up") << " units";
  for (char16_t unit : key.units) out << " " << std::hex << static_cast<unsigned>(unit) << std::dec;
  return out << (key.flags ? " flags " + std::to_string(*key.flags) : "") << "}";
}

// Gives the posted events in the order they were created. That is also the posting order as long
// as each event is posted before the next is made, which the call log checks separately. An event
// posted twice still appears once here; expect_each_event_released_once catches that.
std::vector<PostedKey> posted(const FakeMac& mac) {
  std::vector<PostedKey> keys;
  for (const FakeEvent& event : mac.events) {
    if (event.posts > 0) keys.push_back({event.code, event.down, event.units, event.flags});
  }
  return keys;
}

// Every created event was posted at most once and released exactly once.
void expect_each_event_released_once(const FakeMac& mac, const std::string& name) {
  for (const FakeEvent& event : mac.events) {
    EXPECT_EQ(event.releases, 1) << "case: " << name << ": event #" << event.id;
    EXPECT_LE(event.posts, 1) << "case: " << name << ": event #" << event.id;
  }
}

TEST_F(MacOsEventBackend, TypeTextPostsADownAndUpPerCharacterWithItsUnicodeStringAndNoFlags) {
  MacOsCgEventBackend backend = make();
  load(backend);
  ASSERT_TRUE(backend.type_text("NASDAQ:AAPL"));
  // One code per character of the text. The table holds lower-case letters only, so "A" is typed
  // with the code of "a"; no Shift is sent, and the capital comes from the Unicode string attached
  // to the event.
  const CGKeyCode codes[] = {45, 0, 1, 2, 0, 12, 41, 0, 0, 35, 37};
  const std::u16string text = u"NASDAQ:AAPL";
  std::vector<PostedKey> expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    expected.push_back({codes[i], true, text.substr(i, 1), std::nullopt});
    expected.push_back({codes[i], false, text.substr(i, 1), std::nullopt});
  }
  EXPECT_EQ(posted(mac_), expected);
  // Eleven characters with a down and an up each. Since the posted list above has 22 entries too,
  // no event was created and then left unposted.
  EXPECT_EQ(mac_.events.size(), 22u);
  expect_each_event_released_once(mac_, "NASDAQ:AAPL");
  const Lines first_character = {"create 45 down #1", "unicode #1 1", "post 0 #1", "release #1",
                                 "create 45 up #2",   "unicode #2 1", "post 0 #2", "release #2"};
  EXPECT_EQ(first_lines(mac_.cg_calls, 8), first_character) << "each event is released right after its post";
  EXPECT_TRUE(mac_.messages.empty()) << "typing sends no Objective-C message";
}

TEST_F(MacOsEventBackend, TypeTextKeyCodesForEveryKindOfCharacter) {
  struct Case {
    const char* name;
    std::string text;
    CGKeyCode code;
    std::u16string units;
  };
  // Characters outside the table use code 0, which is also the code of "a", so the attached string
  // decides what is typed. The last row has to arrive as one pair of events carrying both
  // surrogates; split over two events, neither half would be a character.
  const Case cases[] = {
      {"lower-case letter", "z", 6, u"z"},
      {"digit", "7", 26, u"7"},
      {"period", ".", 47, u"."},
      {"minus", "-", 27, u"-"},
      {"slash", "/", 44, u"/"},
      {"space: outside the table", " ", 0, u" "},
      {"accented capital: outside the table", "\xC3\x89", 0, u"\u00C9"},
      {"beyond U+FFFF: two code units", "\xF0\x9F\x98\x80", 0, u"\U0001F600"},
  };
  for (const Case& row : cases) {
    FakeMac mac;
    fake = &mac;
    MacOsCgEventBackend backend(libraries_, runner_, [] { return std::string("Darwin"); });
    EXPECT_TRUE(backend.type_text(row.text)) << "case: " << row.name;
    const std::vector<PostedKey> expected = {{row.code, true, row.units, std::nullopt},
                                             {row.code, false, row.units, std::nullopt}};
    EXPECT_EQ(posted(mac), expected) << "case: " << row.name;
    expect_each_event_released_once(mac, row.name);
  }
  fake = &mac_;
}

TEST_F(MacOsEventBackend, TheKeyCodeTableIsThe40UsKeys) {
  EXPECT_EQ(MAC_KEYCODES.size(), 40u);
  std::set<std::string_view> characters;
  std::set<CGKeyCode> codes;
  for (const auto& [character, code] : MAC_KEYCODES) {
    characters.insert(character);
    codes.insert(code);
  }
  EXPECT_EQ(characters.size(), 40u);
  // Both sets have to reach 40: a repeated character would shrink the first and a repeated code
  // the second. The 26 letters and 10 digits checked below make 36, and colon, period, minus and
  // slash are the remaining four.
  EXPECT_EQ(codes.size(), 40u) << "every key has its own code";
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(mac_keycode(std::string(1, c))) << c;
  for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(mac_keycode(std::string(1, c))) << c;
  EXPECT_FALSE(mac_keycode("A")) << "no upper-case letters";
  // A sample of the published kVK_ANSI_ values.
  EXPECT_EQ(mac_keycode("q"), 12);
  EXPECT_EQ(mac_keycode("1"), 18);
  EXPECT_EQ(mac_keycode("5"), 23);
  EXPECT_EQ(mac_keycode("0"), 29);
  EXPECT_EQ(mac_keycode("m"), 46);
  EXPECT_EQ(mac_keycode("b"), 11);
  EXPECT_EQ(mac_keycode("9"), 25);
  EXPECT_EQ(mac_keycode(":"), 41);
}

TEST_F(MacOsEventBackend, EmptyTextPostsNothing) {
  MacOsCgEventBackend backend = make();
  // Nothing to type counts as success, not failure. The backend was not loaded beforehand, so this
  // call also sets off the load by itself.
  EXPECT_TRUE(backend.type_text(""));
  EXPECT_TRUE(mac_.cg_calls.empty());
}

TEST_F(MacOsEventBackend, KeyAndCommandAPostTheirEvents) {
  MacOsCgEventBackend backend = make();
  ASSERT_TRUE(backend.key(MacOsCgEventBackend::VK_RETURN));
  ASSERT_TRUE(backend.key(MacOsCgEventBackend::VK_ESCAPE));
  ASSERT_TRUE(backend.cmd_a());
  // Plain keys carry neither a string nor flags. For Command-A the flag is on the key-up as well
  // as the key-down, and no separate event is sent for the modifier key itself.
  const std::vector<PostedKey> expected = {
      {36, true, u"", std::nullopt},        {36, false, u"", std::nullopt},
      {53, true, u"", std::nullopt},        {53, false, u"", std::nullopt},
      {0, true, u"", 1048576u},             {0, false, u"", 1048576u},
  };
  EXPECT_EQ(posted(mac_), expected);
  expect_each_event_released_once(mac_, "key and cmd_a");
  // The numbers go on from the two plain keys, which used events 1 to 4. The flags have to be set
  // between creation and posting, since setting them afterwards would come too late for the event
  // that was sent.
  const Lines command_a = {"create 0 down #5", "flags #5 1048576", "post 0 #5", "release #5",
                           "create 0 up #6",   "flags #6 1048576", "post 0 #6", "release #6"};
  EXPECT_EQ(Lines(mac_.cg_calls.end() - 8, mac_.cg_calls.end()), command_a);
}

TEST_F(MacOsEventBackend, AnEventThatCannotBeCreatedEndsTheOperationAndNothingLeaks) {
  struct Case {
    const char* name;
    std::function<bool(MacOsCgEventBackend&)> operation;
    int fail_at;
    std::size_t posted;
    std::size_t creates;  // creation attempts, the failed one included
  };
  // When the key-up fails, the key-down has already gone out and is not taken back: hence 1 posted
  // after 2 attempts. For "ABC" failing at index 5, everything up to the C key-down is posted, 5
  // events, and only the C key-up is lost.
  const Case cases[] = {
      {"key: key-down fails, no key-up", [](MacOsCgEventBackend& b) { return b.key(36); }, 0, 0, 1},
      {"key: key-up fails", [](MacOsCgEventBackend& b) { return b.key(36); }, 1, 1, 2},
      {"cmd_a: key-down fails", [](MacOsCgEventBackend& b) { return b.cmd_a(); }, 0, 0, 1},
      {"cmd_a: key-up fails", [](MacOsCgEventBackend& b) { return b.cmd_a(); }, 1, 1, 2},
      {"type_text: third event fails", [](MacOsCgEventBackend& b) { return b.type_text("ABC"); }, 2, 2, 3},
      {"type_text: last event fails", [](MacOsCgEventBackend& b) { return b.type_text("ABC"); }, 5, 5, 6},
  };
  for (const Case& row : cases) {
    FakeMac mac;
    fake = &mac;
    mac.fail_create_at = row.fail_at;
    MacOsCgEventBackend backend(libraries_, runner_, [] { return std::string("Darwin"); });
    EXPECT_FALSE(row.operation(backend)) << "case: " << row.name;
    EXPECT_EQ(posted(mac).size(), row.posted) << "case: " << row.name;
    EXPECT_EQ(std::count_if(mac.cg_calls.begin(), mac.cg_calls.end(),
                            [](const std::string& line) { return line.rfind("create", 0) == 0; }),
              static_cast<long>(row.creates))
        << "case: " << row.name;
    // The failed creation left no entry in the list, so this covers just the events that exist,
    // among them a key-down that was posted before its key-up failed.
    expect_each_event_released_once(mac, row.name);
  }
  fake = &mac_;
}

// ---------------------------------------------------------------------------------------------------------
// Locking

TEST_F(MacOsEventBackend, EveryMessageIsSentUnderTheInstanceLockAndNothingElseIs) {
  list_apps({"Finder", "TradingView"});
  mac_.front = 0;
  MacOsCgEventBackend backend = make();
  // Loading comes first and the probe is switched on after it, so the checks below apply to the
  // operations and not to the load.
  load(backend);
  mac_.lock_to_check = &backend.message_lock();
  EXPECT_EQ(backend.find_app({"tradingview"}), "TradingView");
  EXPECT_TRUE(backend.activate("TradingView"));
  EXPECT_EQ(backend.frontmost(), "TradingView");
  EXPECT_TRUE(backend.trusted());
  EXPECT_TRUE(backend.type_text("A"));
  EXPECT_TRUE(backend.cmd_a());
  // Guards against a check that passes because nothing was sent. Finding the second of two
  // applications alone takes nine messages, so more than ten means that the later operations sent
  // theirs under the probe as well.
  EXPECT_GT(mac_.messages.size(), 10u);
  EXPECT_EQ(mac_.trusted_calls, 1);
  EXPECT_TRUE(mac_.lock_violations.empty()) << ::testing::PrintToString(mac_.lock_violations);
}

// ---------------------------------------------------------------------------------------------------------
// The open tool

TEST_F(MacOsEventBackend, ActivateViaOpenRunsOpenByNameWithAThreeSecondLimit) {
  struct Case {
    const char* name;
    common::ProcessResult result;
    bool activated;
  };
  // Only an exit status of 0 counts as activated. A tool that ran too long or never started gives
  // a plain false, like one that reported an error.
  const Case cases[] = {
      {"exit 0", FakeProcessRunner::exited(0), true},
      {"exit 1", FakeProcessRunner::exited(1, "", "Unable to find application named 'X'"), false},
      {"out of time", FakeProcessRunner::timed_out(), false},
      {"cannot be started", FakeProcessRunner::not_started("No such file or directory"), false},
  };
  for (const Case& row : cases) {
    // The runner answers with the row's result whatever command it is given, so the command itself
    // is checked separately below. Holding the row by reference is fine because the runner ends
    // with this round of the loop.
    FakeProcessRunner runner([&row](const std::vector<std::string>&) { return row.result; });
    MacOsCgEventBackend backend(libraries_, runner, [] { return std::string("Darwin"); });
    EXPECT_EQ(backend.activate_via_open("Trading View"), row.activated) << "case: " << row.name;
    ASSERT_EQ(runner.calls().size(), 1u) << "case: " << row.name;
    // The name is one argument even with a space in it: the words go to the process as a list,
    // with no shell in between to split them and so no need for quotes.
    EXPECT_EQ(runner.calls()[0].argv, (std::vector<std::string>{"open", "-a", "Trading View"})) << "case: " << row.name;
    EXPECT_EQ(runner.calls()[0].limit, std::chrono::milliseconds(3000)) << "case: " << row.name;
  }
}

}  // namespace
}  // namespace quillmere::typing
