#pragma once
// The macOS event backend: finds and activates running applications through AppKit's NSWorkspace and
// posts Quartz keyboard events, all from inside the process. The system libraries are reached only by
// loading them at run time, so this file declares the few types it needs itself and every build carries
// the backend; on any system whose name is not "Darwin" it simply never loads.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/process.h"

namespace quillmere::typing {

// What the send path needs of a macOS backend. Every operation reports failure as false or nothing and
// never throws. The base behaviours fail, except `trusted`, which answers true.
class MacOsBackend {
 public:
  virtual ~MacOsBackend() = default;

  virtual bool available();
  // The name of the first running application (in listing order) whose name holds an alternative as a
  // whole word (dispatch::title_has_alternative).
  virtual std::optional<std::string> find_app(const std::vector<std::string>& alternatives);
  virtual std::optional<std::string> frontmost();
  virtual bool activate(const std::string& name);
  virtual bool type_text(std::string_view text);
  virtual bool key(int key_code);
  virtual bool cmd_a();
  virtual bool trusted();
  virtual bool activate_via_open(const std::string& name);
  // Asks macOS to show its Accessibility dialog for this process (AXIsProcessTrustedWithOptions with the
  // prompt option), at most once per instance; true when it asked now. The base has no way to ask.
  virtual bool prompt_for_trust();
};

// Opaque forms of the Objective-C runtime's and CoreGraphics' types; the backend never looks inside them.
using ObjcObject = void*;      // id, also a class
using ObjcSelector = void*;    // SEL
using CGEventRef = void*;
using CGEventSourceRef = void*;
using CGKeyCode = std::uint16_t;
using CGEventFlags = std::uint64_t;
using CGEventTapLocation = std::uint32_t;
using UniChar = std::uint16_t;
using UniCharCount = std::uint64_t;
using ObjcBool = std::int8_t;  // BOOL (signed char on x86_64, bool on arm64: one byte, non-zero is YES)
using CFTypeRef = const void*;
using CFDictionaryRef = const void*;
using CFAllocatorRef = const void*;
using CFIndex = long;  // signed long in CoreFoundation

// The functions the backend resolves, in one table. objc_msgSend has no type of its own: each message
// calls it through the function type of that message's argument and result (see the platform's
// "Objective-C Runtime Programming Guide", Messaging).
struct MacOsFunctions {
  ObjcObject (*objc_getClass)(const char* name) = nullptr;
  ObjcSelector (*sel_registerName)(const char* name) = nullptr;
  void (*objc_msgSend)() = nullptr;
  // Optional: without them the objects that messages hand back pile up until the thread ends.
  void* (*objc_autoreleasePoolPush)() = nullptr;
  void (*objc_autoreleasePoolPop)(void* pool) = nullptr;

  CGEventRef (*CGEventCreateKeyboardEvent)(CGEventSourceRef source, CGKeyCode key, bool key_down) = nullptr;
  void (*CGEventSetFlags)(CGEventRef event, CGEventFlags flags) = nullptr;
  void (*CGEventKeyboardSetUnicodeString)(CGEventRef event, UniCharCount length, const UniChar* units) = nullptr;
  void (*CGEventPost)(CGEventTapLocation tap, CGEventRef event) = nullptr;
  void (*CFRelease)(const void* object) = nullptr;

  // Optional: none when ApplicationServices or the function is missing.
  std::uint8_t (*AXIsProcessTrusted)() = nullptr;

  // Optional, all or none: what asking for the permission takes. The constants are the addresses that
  // dlsym gives for them.
  struct TrustPrompt {
    std::uint8_t (*AXIsProcessTrustedWithOptions)(CFDictionaryRef options) = nullptr;
    const CFTypeRef* kAXTrustedCheckOptionPrompt = nullptr;
    CFDictionaryRef (*CFDictionaryCreate)(CFAllocatorRef allocator, const CFTypeRef* keys, const CFTypeRef* values,
                                          CFIndex count, const void* key_callbacks,
                                          const void* value_callbacks) = nullptr;
    const void* kCFTypeDictionaryKeyCallBacks = nullptr;
    const void* kCFTypeDictionaryValueCallBacks = nullptr;
    const CFTypeRef* kCFBooleanTrue = nullptr;
    void (*CFRelease)(CFTypeRef object) = nullptr;
  } trust_prompt;
};

// How the backend reaches shared libraries: open one by its absolute path, resolve one symbol in it.
class MacOsLibraries {
 public:
  virtual ~MacOsLibraries() = default;
  // A handle, or null when the library cannot be loaded.
  virtual void* open(const std::string& path) = 0;
  // The symbol's address, or null when the library has no such symbol.
  virtual void* symbol(void* handle, const std::string& name) = 0;
};

// The system's loader (dlopen/dlsym); on Windows builds it finds no library at all.
MacOsLibraries& system_macos_libraries();

// Resolves `name` in the library into `slot` (a function or a constant's address); false when missing.
template <typename Slot>
bool resolve_symbol(MacOsLibraries& libraries, void* handle, const char* name, Slot& slot) {
  void* address = libraries.symbol(handle, name);
  if (address == nullptr) return false;
  // POSIX guarantees that a dlsym result for a function converts to a function pointer.
  slot = reinterpret_cast<Slot>(address);
  return true;
}

inline constexpr std::string_view OBJC_RUNTIME_PATH = "/usr/lib/libobjc.A.dylib";
inline constexpr std::string_view APPKIT_PATH = "/System/Library/Frameworks/AppKit.framework/AppKit";
inline constexpr std::string_view CORE_GRAPHICS_PATH =
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
inline constexpr std::string_view APPLICATION_SERVICES_PATH =
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
inline constexpr std::string_view CORE_FOUNDATION_PATH =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

// Virtual key codes of the US (ANSI) keyboard, from the platform's kVK_ANSI_ list (HIToolbox Events.h).
inline constexpr std::array<std::pair<std::string_view, CGKeyCode>, 40> MAC_KEYCODES{{
    {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},
    {"c", 8},  {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
    {"t", 17}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25},
    {"7", 26}, {"-", 27}, {"8", 28}, {"0", 29}, {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35},
    {"l", 37}, {"j", 38}, {"k", 40}, {":", 41}, {"/", 44}, {"n", 45}, {"m", 46}, {".", 47},
}};

// The key code of a one-character text from MAC_KEYCODES, or nothing.
std::optional<CGKeyCode> mac_keycode(std::string_view character);

class MacOsCgEventBackend final : public MacOsBackend {
 public:
  static constexpr CGKeyCode VK_RETURN = 36;
  static constexpr CGKeyCode VK_ESCAPE = 53;
  static constexpr CGKeyCode VK_ANSI_A = 0;
  static constexpr CGEventFlags FLAGS_CMD = 0x100000;       // kCGEventFlagMaskCommand
  static constexpr CGEventTapLocation HID_TAP = 0;          // kCGHIDEventTap
  static constexpr std::uint64_t ACTIVATE_IGNORE_OTHERS = 2;  // NSApplicationActivateIgnoringOtherApps

  // `os_name` is asked once, by the load; `runner` runs the `open` tool.
  MacOsCgEventBackend(MacOsLibraries& libraries, common::ProcessRunner& runner,
                      std::function<std::string()> os_name);

  bool available() override;
  std::optional<std::string> find_app(const std::vector<std::string>& alternatives) override;
  std::optional<std::string> frontmost() override;
  bool activate(const std::string& name) override;
  bool type_text(std::string_view text) override;
  bool key(int key_code) override;
  bool cmd_a() override;
  bool trusted() override;
  bool activate_via_open(const std::string& name) override;
  bool prompt_for_trust() override;

  // The lock held around every message send.
  std::recursive_mutex& message_lock() { return lock_; }

 private:
  struct RunningApp {
    std::string name;
    ObjcObject app;
  };

  bool _load();
  MacOsFunctions::TrustPrompt _load_trust_prompt(void* application_services);
  ObjcObject _cls(const char* name);
  ObjcSelector _sel(const char* name);
  template <typename Result, typename... Argument>
  Result _msg(ObjcObject receiver, const char* selector, Argument... argument);
  std::optional<std::string> _name_of(ObjcObject app);
  std::vector<RunningApp> _running_apps();
  ObjcObject _shared_workspace();
  bool _post(CGEventRef event);
  bool _key_event(CGKeyCode code, bool down, const std::u16string* units, std::optional<CGEventFlags> flags);

  MacOsLibraries& libraries_;
  common::ProcessRunner& runner_;
  std::function<std::string()> os_name_;

  bool loaded_ = false;
  bool ok_ = false;
  void* objc_handle_ = nullptr;
  void* core_graphics_handle_ = nullptr;
  void* application_services_handle_ = nullptr;
  std::atomic<bool> prompted_{false};
  MacOsFunctions functions_;
  std::recursive_mutex lock_;
  ObjcObject workspace_class_ = nullptr;
};

// Where the send path and the doctor get the shared event backend: nothing when it cannot load.
using MacOsInstanceSource = std::function<MacOsBackend*()>;

// The process-wide cache of the shared instance: at most one entry, "inst", stored once it has loaded.
struct MacOsBackendCache {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<MacOsBackend>> entries;
};

// The cached instance, or a new one from `make` that is cached only when it is available.
MacOsBackend* _macos_backend_instance_in(MacOsBackendCache& cache,
                                         const std::function<std::unique_ptr<MacOsBackend>()>& make);

// The shared event backend of this process over the system's libraries, or nothing when it cannot
// load here (any system that is not macOS, or a Mac without the libraries).
MacOsBackend* _macos_backend_instance();

}  // namespace quillmere::typing
