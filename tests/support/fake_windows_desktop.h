#pragma once
// A scripted Windows desktop behind the typing backend's table of user32/kernel32/advapi32 calls: windows
// with titles and processes, a foreground window, integrity levels, a US keyboard layout, and a record of
// every call made.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "typing/windows_api.h"

namespace quillmere::testing_support {

struct FakeWindow {
  typing::WindowHandle handle = 0;
  std::string title;  // UTF-8
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
  bool visible = true;
  // Its thread no longer takes messages: it answers nothing, and a foreground change made while sharing
  // its input would wait for it for ever.
  bool hung = false;
};

class FakeWindowsDesktop {
 public:
  // The desktop's state; a test sets it up before handing out the table.
  std::vector<FakeWindow> windows;                    // in enumeration order
  std::map<std::uint32_t, std::string> executables;   // process id -> image path; absent: OpenProcess fails
  std::vector<std::uint32_t> unreadable_images;       // processes whose image name cannot be read
  typing::WindowHandle foreground = 0;
  // Whether SetForegroundWindow takes effect, and after how many further looks at the foreground it
  // shows (0: at once).
  bool foreground_follows = true;
  int foreground_delay_looks = 0;
  // A window that takes the foreground on its own right after the given number of SendInput calls (0:
  // right after the first look that found a raised window in front), as a console window that opens late or
  // a dialog does; while `holds` it keeps the foreground and SetForegroundWindow fails.
  struct Intruder {
    std::size_t after_batches = 0;
    typing::WindowHandle window = 0;
    bool holds = false;
  };
  std::optional<Intruder> intruder;
  // How many events each SendInput call inserts at most, call by call; calls beyond the list insert all.
  std::vector<unsigned> insert_limits;
  std::uint32_t own_thread = 4242;
  // The window of the connector's own console (GetConsoleWindow); 0: none.
  typing::WindowHandle console_window = 0;
  // Integrity levels (the mandatory label's last sub-authority) by process id; a process not listed runs
  // at medium, as a program the user started normally. The connector's own level is own_integrity.
  std::map<std::uint32_t, std::uint32_t> integrity_levels;
  std::uint32_t own_integrity = MEDIUM_INTEGRITY;
  // Processes whose token OpenProcessToken refuses, as Windows refuses an elevated process's token to a
  // process of the same user that is not elevated.
  std::vector<std::uint32_t> refused_tokens;

  static constexpr std::uint32_t LOW_INTEGRITY = 0x1000;
  static constexpr std::uint32_t MEDIUM_INTEGRITY = 0x2000;
  static constexpr std::uint32_t HIGH_INTEGRITY = 0x3000;
  static constexpr std::uint32_t SYSTEM_INTEGRITY = 0x4000;
  // This process's pseudo-handle ((HANDLE)-1, as Windows gives it) and its token's handle.
  static constexpr typing::ProcessHandle CURRENT_PROCESS = ~std::uintptr_t{0};
  static constexpr typing::TokenHandle OWN_TOKEN = 0x3FFFFFFF;

  // What happened.
  std::vector<std::string> calls;                       // e.g. "ShowWindowAsync 3 9", in order
  std::vector<std::vector<typing::KeyEvent>> batches;   // one per SendInput call
  std::vector<typing::WindowHandle> batch_foregrounds;  // the foreground window at each SendInput call
  // SendInput calls whose events Windows discarded without a word: the foreground window's process runs
  // at a higher integrity level than the connector. SendInput still reported every event inserted.
  int dropped_batches = 0;
  // A call that on Windows would never have returned was made (SetForegroundWindow while input is shared
  // with a hung window's thread); the fake returns all the same, so that the test can say so.
  bool blocked_for_ever = false;
  int open_processes = 0;
  int closed_processes = 0;
  int open_tokens = 0;
  int closed_tokens = 0;

  typing::WindowsApi api();

  // The calls made after the first call that starts with `prefix` (or all when none does).
  std::vector<std::string> calls_after(const std::string& prefix) const;
  int count_calls(const std::string& name) const;

 private:
  std::uint32_t integrity_of(std::uint32_t process_id) const;
  std::optional<typing::WindowHandle> pending_foreground_;
  int looks_until_switch_ = 0;
  bool raise_seen_ = false;  // a SetForegroundWindow has taken effect
  bool intruded_ = false;
  bool sharing_hung_input_ = false;  // input is attached to a hung window's thread
  void intrude_if_due();
};

// VkKeyScanW of a US layout: letters, digits, space and the usual punctuation; 0xFFFF for the rest.
std::int16_t us_layout_key_scan(char16_t character);

// Readable key events for failure messages: "+16 +65 -65 -16" (press +, release -).
std::string describe_events(const std::vector<typing::KeyEvent>& events);

}  // namespace quillmere::testing_support
