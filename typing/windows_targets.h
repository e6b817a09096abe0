#pragma once
// What the Windows backend and its doctor checks both ask of the desktop: which top-level window is a
// target's, and whether the connector can reach it with keys at all.
#include <optional>
#include <string>
#include <vector>

#include "typing/windows_api.h"

namespace quillmere::typing {

// The first visible, titled top-level window that matches the alternatives, in the order the system
// reports them; its title (UTF-8) goes to *title when given.
std::optional<WindowHandle> _find_target_window(const WindowsApi& api, const std::vector<std::string>& titles,
                                                const std::vector<std::string>& executables,
                                                std::string* title = nullptr);

// Windows discards SendInput events aimed at a window whose process has a higher integrity level than
// the sender (an application started "as administrator" while the connector is not), and says so
// neither in the return value nor in the last error.
enum class WindowReach {
  reachable,     // the window's process runs at the connector's integrity level or below
  above_us,      // it runs higher, or it is a process of ours whose token Windows will not let us query
  not_examined,  // its process cannot be opened at all (another user's, the system's): nothing is known
};

WindowReach _window_reach(const WindowsApi& api, WindowHandle window);

}  // namespace quillmere::typing
