#include "typing/windows_targets.h"

#include "common/utf16.h"
#include "dispatch/keystroke_plan.h"

namespace quillmere::typing {
namespace {

// The executable path of a window's process, or the empty text.
std::string executable_path(const WindowsApi& api, WindowHandle window) {
  std::uint32_t process_id = 0;
  api.get_window_thread_process_id(window, &process_id);
  std::optional<ProcessHandle> process =
      api.open_process(PROCESS_QUERY_LIMITED_INFORMATION_ACCESS, false, process_id);
  if (!process) return "";
  std::optional<std::u16string> path = api.query_full_process_image_name(*process, 0, IMAGE_NAME_BUFFER);
  api.close_handle(*process);
  return path ? common::utf8_from_utf16(*path) : "";
}

// The integrity level of a process's token: nothing when the token is refused or cannot be read;
// *refused tells the first from the second.
std::optional<std::uint32_t> integrity_level(const WindowsApi& api, ProcessHandle process, bool* refused) {
  std::optional<TokenHandle> token = api.open_process_token(process, TOKEN_QUERY_ACCESS);
  if (!token) {
    if (refused != nullptr) *refused = true;
    return std::nullopt;
  }
  std::optional<std::uint32_t> level = api.token_integrity_level(*token);
  api.close_handle(*token);
  return level;
}

}  // namespace

std::optional<WindowHandle> _find_target_window(const WindowsApi& api, const std::vector<std::string>& titles,
                                                const std::vector<std::string>& executables, std::string* title) {
  std::optional<WindowHandle> first;
  // The connector's own console is never a target: its title is the program's path, whose folder names
  // ("Rahul Das") can match a target's, and keys sent there would be typed into the connector itself.
  const WindowHandle own_console = api.get_console_window();
  // Every window is looked at, to the end of the enumeration, as on a desktop nothing else can.
  api.enum_windows([&](WindowHandle window) {
    if (window == own_console || !api.is_window_visible(window)) return true;
    const std::string text = common::utf8_from_utf16(api.get_window_text(window, WINDOW_TEXT_BUFFER));
    if (text.empty()) return true;
    const std::string path = executables.empty() ? std::string() : executable_path(api, window);
    if (!first && dispatch::window_matches(text, path, titles, executables)) {
      first = window;
      if (title != nullptr) *title = text;
    }
    return true;
  });
  return first;
}

WindowReach _window_reach(const WindowsApi& api, WindowHandle window) {
  std::uint32_t process_id = 0;
  api.get_window_thread_process_id(window, &process_id);
  std::optional<ProcessHandle> process =
      api.open_process(PROCESS_QUERY_LIMITED_INFORMATION_ACCESS, false, process_id);
  if (!process) return WindowReach::not_examined;
  bool refused = false;
  const std::optional<std::uint32_t> theirs = integrity_level(api, *process, &refused);
  api.close_handle(*process);
  // The process opened, so it is one of the user's own; Windows keeps the token of an elevated one from
  // a process that is not elevated.
  if (refused) return WindowReach::above_us;
  const std::optional<std::uint32_t> ours = integrity_level(api, api.get_current_process(), nullptr);
  if (!theirs || !ours) return WindowReach::not_examined;
  return *theirs > *ours ? WindowReach::above_us : WindowReach::reachable;
}

}  // namespace quillmere::typing
