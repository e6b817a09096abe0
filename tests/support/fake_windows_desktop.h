#pragma once
// A scripted Windows desktop behind the typing backend's table of user32/kernel32 calls: windows with
// titles and processes, a foreground window, a US keyboard layout, and a record of every call made.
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
  // How many events each SendInput call inserts at most, call by call; calls beyond the list insert all.
  std::vector<unsigned> insert_limits;
  std::uint32_t own_thread = 4242;

  // What happened.
  std::vector<std::string> calls;                       // e.g. "ShowWindow 3 9", in order
  std::vector<std::vector<typing::KeyEvent>> batches;   // one per SendInput call
  int open_processes = 0;
  int closed_processes = 0;

  typing::WindowsApi api();

  // The calls made after the first call that starts with `prefix` (or all when none does).
  std::vector<std::string> calls_after(const std::string& prefix) const;
  int count_calls(const std::string& name) const;

 private:
  std::optional<typing::WindowHandle> pending_foreground_;
  int looks_until_switch_ = 0;
};

// VkKeyScanW of a US layout: letters, digits, space and the usual punctuation; 0xFFFF for the rest.
std::int16_t us_layout_key_scan(char16_t character);

// Readable key events for failure messages: "+16 +65 -65 -16" (press +, release -).
std::string describe_events(const std::vector<typing::KeyEvent>& events);

}  // namespace quillmere::testing_support
