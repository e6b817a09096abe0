#pragma once
// The user32, kernel32 and advapi32 calls of the Windows typing backend, as a table of functions: the
// real table is filled in windows_api_win32.cpp, a test fills it with a scripted desktop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::typing {

// An HWND, a process HANDLE or an access token HANDLE as a number; 0 is no window.
using WindowHandle = std::uintptr_t;
using ProcessHandle = std::uintptr_t;
using TokenHandle = std::uintptr_t;

inline constexpr std::uint16_t VK_SHIFT_KEY = 16;
inline constexpr std::uint16_t VK_CONTROL_KEY = 17;
inline constexpr std::uint16_t VK_RETURN_KEY = 13;
inline constexpr std::uint16_t VK_ESCAPE_KEY = 27;
inline constexpr std::uint16_t VK_A_KEY = 65;

// The low 16 bits of VkKeyScanW's answer for a character that has no key on the layout.
inline constexpr std::uint16_t NO_KEY_FOR_CHARACTER = 0xFFFF;

inline constexpr int SW_RESTORE_COMMAND = 9;
inline constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION_ACCESS = 0x1000;
inline constexpr std::uint32_t TOKEN_QUERY_ACCESS = 0x0008;
inline constexpr int WINDOW_TEXT_BUFFER = 256;    // characters, the terminating zero included
inline constexpr int IMAGE_NAME_BUFFER = 1024;    // characters

// One keyboard INPUT record: the virtual key, pressed or released (scan code, time and extra info 0).
struct KeyEvent {
  std::uint16_t virtual_key = 0;
  bool key_up = false;

  bool operator==(const KeyEvent&) const = default;
};

struct WindowsApi {
  // user32
  std::function<WindowHandle()> get_foreground_window;
  // Reports the top-level windows in the system's order until `visit` returns false.
  std::function<void(const std::function<bool(WindowHandle)>& visit)> enum_windows;
  std::function<bool(WindowHandle)> is_window_visible;
  // GetWindowTextW into a buffer of `buffer_chars` characters: at most buffer_chars - 1 of them.
  std::function<std::u16string(WindowHandle, int buffer_chars)> get_window_text;
  // The id of the thread that created the window; the process id goes to *process_id when given.
  std::function<std::uint32_t(WindowHandle, std::uint32_t* process_id)> get_window_thread_process_id;
  std::function<bool(std::uint32_t attach_thread, std::uint32_t to_thread, bool attach)> attach_thread_input;
  // SendMessageTimeoutW with WM_NULL and SMTO_ABORTIFHUNG: whether the window's thread answers within the
  // time (false at once for a window that the system already counts as not responding).
  std::function<bool(WindowHandle, unsigned timeout_ms)> answers_within;
  // ShowWindowAsync, and SetWindowPos to the top with SWP_ASYNCWINDOWPOS in place of BringWindowToTop:
  // the plain calls wait for the window's thread to answer, for ever when the application hangs.
  std::function<bool(WindowHandle, int command)> show_window_async;
  std::function<bool(WindowHandle)> set_foreground_window;
  std::function<bool(WindowHandle)> bring_window_to_top_async;
  std::function<std::int16_t(char16_t)> vk_key_scan;
  // SendInput with one keyboard INPUT record per event; the number of events the system inserted.
  std::function<unsigned(const std::vector<KeyEvent>&)> send_input;

  // kernel32
  std::function<std::uint32_t()> get_current_thread_id;
  // OpenProcess; nothing when it fails.
  std::function<std::optional<ProcessHandle>(std::uint32_t access, bool inherit, std::uint32_t process_id)>
      open_process;
  // QueryFullProcessImageNameW into a buffer of `buffer_chars` characters; nothing when it fails.
  std::function<std::optional<std::u16string>(ProcessHandle, std::uint32_t flags, int buffer_chars)>
      query_full_process_image_name;
  // Closes a process or a token handle.
  std::function<void(ProcessHandle)> close_handle;
  // GetCurrentProcess: the pseudo-handle of this process (it needs no closing).
  std::function<ProcessHandle()> get_current_process;
  // GetConsoleWindow: the window of the console this program writes to; 0 when it has none.
  std::function<WindowHandle()> get_console_window;

  // advapi32
  // OpenProcessToken; nothing when it is refused.
  std::function<std::optional<TokenHandle>(ProcessHandle, std::uint32_t access)> open_process_token;
  // GetTokenInformation for TokenIntegrityLevel: the last sub-authority of the mandatory label (0x2000
  // medium, 0x3000 high, ...); nothing when it cannot be read.
  std::function<std::optional<std::uint32_t>(TokenHandle)> token_integrity_level;
};

// The table of this system's real calls (Windows builds only).
WindowsApi native_windows_api();

}  // namespace quillmere::typing
