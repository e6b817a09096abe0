// The Windows typing backend's table filled with the real user32, kernel32 and advapi32 calls.
#include <windows.h>

#include <vector>

#include "typing/windows_api.h"

namespace quillmere::typing {
namespace {

// The table carries handles as integers of pointer width, so the casts lose nothing in either
// direction, and a null HWND becomes 0, the table's "no window".
HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle from_hwnd(HWND window) { return reinterpret_cast<WindowHandle>(window); }
HANDLE to_handle(ProcessHandle process) { return reinterpret_cast<HANDLE>(process); }

// The LPARAM carries the address of the caller's std::function. That is valid because EnumWindows
// returns only after its last callback, while the function is still alive. Returning FALSE ends
// the enumeration.
BOOL CALLBACK visit_window(HWND window, LPARAM visit) {
  const auto& callback = *reinterpret_cast<const std::function<bool(WindowHandle)>*>(visit);
  return callback(from_hwnd(window)) ? TRUE : FALSE;
}

// wchar_t is UTF-16 on Windows; the table speaks char16_t so that the logic builds everywhere.
std::u16string to_u16(const wchar_t* text, std::size_t length) {
  // Both types are 16 bits wide here, so the units are copied one to one. The length is explicit,
  // which keeps the buffer's zero padding out of the result.
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

}  // namespace

// The lambdas capture nothing, so the table can be copied and kept after this function returns.
WindowsApi native_windows_api() {
  WindowsApi api;
  api.get_foreground_window = [] { return from_hwnd(GetForegroundWindow()); };
  api.enum_windows = [](const std::function<bool(WindowHandle)>& visit) {
    EnumWindows(visit_window, reinterpret_cast<LPARAM>(&visit));
  };
  api.is_window_visible = [](WindowHandle window) { return IsWindowVisible(to_hwnd(window)) != FALSE; };
  api.get_window_text = [](WindowHandle window, int buffer_chars) {
    std::wstring buffer(static_cast<std::size_t>(buffer_chars), L'\0');
    // The returned length leaves out the terminating zero: a buffer of 256 gives at most 255
    // characters. An untitled window and a failed call both return 0 and become an empty string.
    const int length = GetWindowTextW(to_hwnd(window), buffer.data(), buffer_chars);
    return to_u16(buffer.data(), static_cast<std::size_t>(length > 0 ? length : 0));
  };
  api.get_window_thread_process_id = [](WindowHandle window, std::uint32_t* process_id) {
    // Starts at 0 so that a failed call reports process 0 and not an undefined value. The local
    // also lets callers pass null when they want only the thread.
    DWORD id = 0;
    const DWORD thread = GetWindowThreadProcessId(to_hwnd(window), &id);
    if (process_id != nullptr) *process_id = id;
    return static_cast<std::uint32_t>(thread);
  };
  api.attach_thread_input = [](std::uint32_t attach_thread, std::uint32_t to_thread, bool attach) {
    return AttachThreadInput(attach_thread, to_thread, attach ? TRUE : FALSE) != FALSE;
  };
  api.answers_within = [](WindowHandle window, unsigned timeout_ms) {
    DWORD_PTR result = 0;
    // The return value tells whether the window answered; `result` holds the reply itself, which
    // for WM_NULL is normally 0 and so proves nothing.
    return SendMessageTimeoutW(to_hwnd(window), WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, timeout_ms, &result) !=
           0;
  };
  api.show_window_async = [](WindowHandle window, int command) {
    // True means only that the request was started, not that the window has already changed.
    return ShowWindowAsync(to_hwnd(window), command) != FALSE;
  };
  api.set_foreground_window = [](WindowHandle window) { return SetForegroundWindow(to_hwnd(window)) != FALSE; };
  api.bring_window_to_top_async = [](WindowHandle window) {
    // SWP_NOMOVE and SWP_NOSIZE make the four zeros ignored; without them the window would go to
    // the corner with no size.
    return SetWindowPos(to_hwnd(window), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS) != FALSE;
  };
  api.vk_key_scan = [](char16_t character) {
    // The low byte is the virtual key and the high byte the shift state: on a US layout 'A' gives
    // 0x0141, key 65 with Shift. A character without a key gives -1, whose low 16 bits are
    // NO_KEY_FOR_CHARACTER.
    return static_cast<std::int16_t>(VkKeyScanW(static_cast<WCHAR>(character)));
  };
  api.send_input = [](const std::vector<KeyEvent>& events) {
    std::vector<INPUT> inputs(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      inputs[i].type = INPUT_KEYBOARD;
      inputs[i].ki.wVk = events[i].virtual_key;
      inputs[i].ki.wScan = 0;
      inputs[i].ki.dwFlags = events[i].key_up ? KEYEVENTF_KEYUP : 0;
      inputs[i].ki.time = 0;
      inputs[i].ki.dwExtraInfo = 0;
    }
    // One call for the whole batch keeps other keyboard input from landing between its events. The
    // count can be lower than events.size(), so the caller has to compare them.
    return static_cast<unsigned>(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)));
  };
  api.get_current_thread_id = [] { return static_cast<std::uint32_t>(GetCurrentThreadId()); };
  api.open_process = [](std::uint32_t access, bool inherit,
                        std::uint32_t process_id) -> std::optional<ProcessHandle> {
    HANDLE process = OpenProcess(access, inherit ? TRUE : FALSE, process_id);
    // OpenProcess signals failure with null, not INVALID_HANDLE_VALUE. A handle that is returned
    // belongs to the caller, who releases it through close_handle.
    if (process == nullptr) return std::nullopt;
    return reinterpret_cast<ProcessHandle>(process);
  };
  api.query_full_process_image_name = [](ProcessHandle process, std::uint32_t flags,
                                         int buffer_chars) -> std::optional<std::u16string> {
    std::wstring buffer(static_cast<std::size_t>(buffer_chars), L'\0');
    // Goes in as the buffer's capacity and comes back as the number of characters written, without
    // the terminating zero.
    DWORD size = static_cast<DWORD>(buffer_chars);
    if (!QueryFullProcessImageNameW(to_handle(process), flags, buffer.data(), &size)) return std::nullopt;
    return to_u16(buffer.data(), size);
  };
  api.close_handle = [](ProcessHandle process) { CloseHandle(to_handle(process)); };
  api.get_current_process = [] { return reinterpret_cast<ProcessHandle>(GetCurrentProcess()); };
  api.get_console_window = [] { return reinterpret_cast<WindowHandle>(GetConsoleWindow()); };
  api.open_process_token = [](ProcessHandle process, std::uint32_t access) -> std::optional<TokenHandle> {
    HANDLE token = nullptr;
    // The caller owns the opened token and closes it through close_handle.
    if (!OpenProcessToken(to_handle(process), access, &token)) return std::nullopt;
    return reinterpret_cast<TokenHandle>(token);
  };
  api.token_integrity_level = [](TokenHandle token) -> std::optional<std::uint32_t> {
    // A TOKEN_MANDATORY_LABEL followed by its SID; the size is asked for first.
    DWORD size = 0;
    // This call is expected to fail for lack of a buffer, so its result is ignored and a size of 0
    // is what shows a real failure.
    GetTokenInformation(to_handle(token), TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(to_handle(token), TokenIntegrityLevel, buffer.data(), size, &size)) return std::nullopt;
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    // The SID lies inside `buffer`, so the pointer is good only while the buffer lives; the level
    // is copied out by value.
    PSID sid = label->Label.Sid;
    if (sid == nullptr || !IsValidSid(sid)) return std::nullopt;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count == 0) return std::nullopt;
    // The level is the last sub-authority: for S-1-16-8192 the count is 1, so index 0 gives 8192,
    // which is 0x2000 (medium). A count of 0 was turned away above, as count - 1 would be no valid
    // index.
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, static_cast<DWORD>(count - 1)));
  };
  return api;
}

}  // namespace quillmere::typing
