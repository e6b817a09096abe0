#pragma once

namespace quillmere::app {

// The title the program gives its console on Windows, in place of its path.
inline constexpr wchar_t CONSOLE_TITLE[] = L"Quillmere Connector";

// Process-wide settings made once at start: a peer that closes a socket or pipe early must give a
// write error, not end the program; on Windows, the console gets its title.
void prepare_process();

}  // namespace quillmere::app
