/*
 * Simulates a Windows desktop in memory by filling a table of function objects that read and
 * change one shared set of fields. Nearly every call first appends a text to the call record, then
 * answers from the windows, processes and integrity levels the test set up. Raising a window takes
 * two steps: SetForegroundWindow only notes the request, and a later GetForegroundWindow makes it
 * take effect. Both GetForegroundWindow and SendInput end by giving a scripted intruder its chance
 * to take the foreground, which works only once a raise has been seen.
 */
#include "support/fake_windows_desktop.h"

#include <algorithm>

#include "common/utf16.h"

namespace quillmere::testing_support {
namespace {

using typing::WindowHandle;

std::string number(std::uintptr_t value) { return std::to_string(value); }

// Handles as the fake hands them out: a process's is PROCESS_BASE + its id, a token's TOKEN_BASE + the
// id of its process.
constexpr std::uintptr_t PROCESS_BASE = 0x10000;
// Far above PROCESS_BASE so that a handle's value tells its kind: process 7 gets 0x10007 and its
// token 0x20000007. The close_handle entry counts by this, so process ids in a test must stay well
// below the gap.
constexpr std::uintptr_t TOKEN_BASE = 0x20000000;
constexpr auto CURRENT_PROCESS = FakeWindowsDesktop::CURRENT_PROCESS;
constexpr auto OWN_TOKEN = FakeWindowsDesktop::OWN_TOKEN;

bool listed(const std::vector<std::uint32_t>& processes, std::uint32_t process_id) {
  return std::find(processes.begin(), processes.end(), process_id) != processes.end();
}

}  // namespace

// The table's functions hold a pointer to this object, so the desktop must outlive the table and
// stay where it is. They read the fields at call time, so state changed after this call still
// counts.
typing::WindowsApi FakeWindowsDesktop::api() {
  typing::WindowsApi api;
  auto find = [this](WindowHandle handle) -> const FakeWindow* {
    for (const FakeWindow& window : windows) {
      if (window.handle == handle) return &window;
    }
    return nullptr;
  };

  api.get_foreground_window = [this] {
    calls.push_back("GetForegroundWindow");
    // Each look uses up one step of the delay before the switch shows. With foreground_delay_looks
    // at 2, two looks still return the old window and the third returns the raised one.
    if (pending_foreground_) {
      if (looks_until_switch_ <= 0) {
        foreground = *pending_foreground_;
        pending_foreground_.reset();
        raise_seen_ = true;
      } else {
        --looks_until_switch_;
      }
    }
    // Taken before the intruder gets its chance: the caller is told the raised window is in front,
    // and only the next look or SendInput meets the intruder.
    const typing::WindowHandle seen = foreground;
    intrude_if_due();
    return seen;
  };
  api.enum_windows = [this](const std::function<bool(WindowHandle)>& visit) {
    calls.push_back("EnumWindows");
    for (const FakeWindow& window : windows) {
      if (!visit(window.handle)) break;
    }
  };
  api.is_window_visible = [this, find](WindowHandle handle) {
    calls.push_back("IsWindowVisible " + number(handle));
    const FakeWindow* window = find(handle);
    return window != nullptr && window->visible;
  };
  api.get_window_text = [this, find](WindowHandle handle, int buffer_chars) {
    calls.push_back("GetWindowTextW " + number(handle) + " " + std::to_string(buffer_chars));
    const FakeWindow* window = find(handle);
    std::u16string text = window != nullptr ? common::utf16_from_utf8(window->title) : u"";
    // The buffer size counts the terminating null, as in Windows: a buffer of 5 leaves room for 4
    // UTF-16 units, and a size of 0 or less gives an empty text.
    const auto room = static_cast<std::size_t>(std::max(0, buffer_chars - 1));
    if (text.size() > room) text.resize(room);
    return text;
  };
  api.get_window_thread_process_id = [this, find](WindowHandle handle, std::uint32_t* process_id) {
    calls.push_back("GetWindowThreadProcessId " + number(handle));
    const FakeWindow* window = find(handle);
    if (process_id != nullptr) *process_id = window != nullptr ? window->process_id : 0;
    return window != nullptr ? window->thread_id : 0U;
  };
  api.attach_thread_input = [this](std::uint32_t attach_thread, std::uint32_t to_thread, bool attach) {
    calls.push_back("AttachThreadInput " + std::to_string(attach_thread) + " " + std::to_string(to_thread) + " " +
                    (attach ? "attach" : "detach"));
    // Only the thread being attached to matters here. Attaching to a hung window's thread sets the
    // flag and detaching clears it; calls for other threads leave it as it was.
    const bool hung_thread = std::any_of(windows.begin(), windows.end(), [&](const FakeWindow& window) {
      return window.hung && window.thread_id == to_thread;
    });
    if (hung_thread) sharing_hung_input_ = attach;
    // Thread 0 is what get_window_thread_process_id gives for an unknown window, so attaching to
    // it fails, as does attaching a thread to itself.
    return to_thread != 0 && to_thread != attach_thread;
  };
  api.answers_within = [this, find](WindowHandle handle, unsigned timeout_ms) {
    calls.push_back("SendMessageTimeoutW " + number(handle) + " WM_NULL " + std::to_string(timeout_ms));
    const FakeWindow* window = find(handle);
    return window != nullptr && !window->hung;
  };
  api.show_window_async = [this](WindowHandle handle, int command) {
    calls.push_back("ShowWindowAsync " + number(handle) + " " + std::to_string(command));
    return true;
  };
  api.set_foreground_window = [this](WindowHandle handle) {
    calls.push_back("SetForegroundWindow " + number(handle));
    // Noted ahead of the refusal below, so the blocking is recorded even when the foreground
    // change would have failed.
    if (sharing_hung_input_) blocked_for_ever = true;
    // intruded_ is set only when an intruder exists, so testing it first guards the access to the
    // optional.
    if (!foreground_follows || (intruded_ && intruder->holds)) return false;
    // The foreground itself stays as it is until a look finds the switch due; input sent before
    // that is still booked to the old window. A second request replaces the first and restarts the
    // delay.
    pending_foreground_ = handle;
    looks_until_switch_ = foreground_delay_looks;
    return true;
  };
  api.bring_window_to_top_async = [this](WindowHandle handle) {
    calls.push_back("SetWindowPos " + number(handle) + " top async");
    return true;
  };
  api.vk_key_scan = [](char16_t character) { return us_layout_key_scan(character); };
  api.send_input = [this](const std::vector<typing::KeyEvent>& events) {
    calls.push_back("SendInput " + std::to_string(events.size()));
    batches.push_back(events);
    // Stored before intrude_if_due() can change the foreground, so batch_foregrounds[i] is the
    // window that batches[i] went to.
    batch_foregrounds.push_back(foreground);
    // User Interface Privilege Isolation: input for a window of a higher integrity level is discarded,
    // and SendInput's answer does not show it.
    std::uint32_t focused_process = 0;
    for (const FakeWindow& window : windows) {
      if (window.handle == foreground) focused_process = window.process_id;
    }
    // With no foreground window nothing counts as dropped. A foreground handle missing from the
    // window list is judged as process 0, which is medium unless the test lists it.
    if (foreground != 0 && integrity_of(focused_process) > own_integrity) ++dropped_batches;
    // The index of this call, the batch having been added above. With insert_limits {3}, a first
    // call of 5 events returns 3 and a second returns 5; batches keeps all 5 events both times.
    const std::size_t call = batches.size() - 1;
    const auto size = static_cast<unsigned>(events.size());
    intrude_if_due();
    return call < insert_limits.size() ? std::min(size, insert_limits[call]) : size;
  };
  api.get_current_thread_id = [this] {
    calls.push_back("GetCurrentThreadId");
    return own_thread;
  };
  api.open_process = [this](std::uint32_t access, bool inherit,
                            std::uint32_t process_id) -> std::optional<typing::ProcessHandle> {
    calls.push_back("OpenProcess " + std::to_string(access) + " " + (inherit ? "inherit" : "private") + " " +
                    std::to_string(process_id));
    if (executables.count(process_id) == 0) return std::nullopt;
    ++open_processes;
    return PROCESS_BASE + process_id;
  };
  api.query_full_process_image_name = [this](typing::ProcessHandle process, std::uint32_t flags,
                                             int buffer_chars) -> std::optional<std::u16string> {
    calls.push_back("QueryFullProcessImageNameW " + number(process) + " " + std::to_string(flags) + " " +
                    std::to_string(buffer_chars));
    const auto process_id = static_cast<std::uint32_t>(process - PROCESS_BASE);
    if (listed(unreadable_images, process_id)) return std::nullopt;
    auto found = executables.find(process_id);
    if (found == executables.end()) return std::nullopt;
    return common::utf16_from_utf8(found->second);
  };
  api.close_handle = [this](typing::ProcessHandle handle) {
    calls.push_back("CloseHandle " + number(handle));
    // The pseudo-handle is the largest value there is, so it must be ruled out by name or it would
    // be counted as a token. OWN_TOKEN lies above TOKEN_BASE and needs no such case.
    if (handle >= TOKEN_BASE && handle != CURRENT_PROCESS) {
      ++closed_tokens;
    } else {
      ++closed_processes;
    }
  };
  // Leaves no entry in the call record, and neither does vk_key_scan, so tests that compare whole
  // call sequences will not find them there.
  api.get_console_window = [this] { return console_window; };
  api.get_current_process = [this] {
    calls.push_back("GetCurrentProcess");
    return CURRENT_PROCESS;
  };
  api.open_process_token = [this](typing::ProcessHandle process,
                                  std::uint32_t access) -> std::optional<typing::TokenHandle> {
    calls.push_back("OpenProcessToken " + number(process) + " " + std::to_string(access));
    if (access != typing::TOKEN_QUERY_ACCESS) return std::nullopt;
    // Comes before the id is worked out, because the pseudo-handle is not PROCESS_BASE plus an id.
    if (process == CURRENT_PROCESS) {
      ++open_tokens;
      return OWN_TOKEN;
    }
    const auto process_id = static_cast<std::uint32_t>(process - PROCESS_BASE);
    if (listed(refused_tokens, process_id)) return std::nullopt;
    ++open_tokens;
    return TOKEN_BASE + process_id;
  };
  api.token_integrity_level = [this](typing::TokenHandle token) -> std::optional<std::uint32_t> {
    calls.push_back("GetTokenInformation " + number(token) + " TokenIntegrityLevel");
    if (token == OWN_TOKEN) return own_integrity;
    return integrity_of(static_cast<std::uint32_t>(token - TOKEN_BASE));
  };
  return api;
}

std::uint32_t FakeWindowsDesktop::integrity_of(std::uint32_t process_id) const {
  auto found = integrity_levels.find(process_id);
  return found != integrity_levels.end() ? found->second : MEDIUM_INTEGRITY;
}

// Fires at most once per desktop. The count includes the batch just sent: with after_batches at 2,
// the foreground changes at the end of the second SendInput, so the third batch is the first to
// reach the intruder.
void FakeWindowsDesktop::intrude_if_due() {
  if (!intruder || intruded_ || batches.size() < intruder->after_batches) return;
  // Only after a raise has shown: the intruder interrupts typing, not the search.
  if (!raise_seen_) return;
  intruded_ = true;
  // A raise still waiting to show is dropped; otherwise a later look would put its window back
  // over the intruder.
  pending_foreground_.reset();
  foreground = intruder->window;
}

std::vector<std::string> FakeWindowsDesktop::calls_after(const std::string& prefix) const {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(prefix, 0) == 0) return {calls.begin() + static_cast<std::ptrdiff_t>(i) + 1, calls.end()};
  }
  return calls;
}

int FakeWindowsDesktop::count_calls(const std::string& name) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    // The added space keeps longer names apart: counting "OpenProcess" must not take in
    // "OpenProcessToken 65543 8". The bare name matches calls recorded without arguments.
    return call == name || call.rfind(name + " ", 0) == 0;
  }));
}

// The low byte is the virtual key and bit 0x100 means Shift is held: 'a' gives 0x41 and 'A' gives
// 0x141. Digits need no table because their character codes equal their key codes.
std::int16_t us_layout_key_scan(char16_t character) {
  constexpr std::int16_t SHIFT = 0x100;
  if (character >= u'a' && character <= u'z') return static_cast<std::int16_t>(0x41 + (character - u'a'));
  if (character >= u'A' && character <= u'Z') return static_cast<std::int16_t>(SHIFT | (0x41 + (character - u'A')));
  if (character >= u'0' && character <= u'9') return static_cast<std::int16_t>(character);
  switch (character) {
    case u' ': return 0x20;
    case u'.': return 0xBE;
    case u',': return 0xBC;
    case u'-': return 0xBD;
    case u'/': return 0xBF;
    case u':': return SHIFT | 0xBA;
    case u';': return 0xBA;
    case u'!': return SHIFT | 0x31;
    case u'^': return SHIFT | 0x36;
    default: return -1;
  }
}

std::string describe_events(const std::vector<typing::KeyEvent>& events) {
  std::string text;
  for (const typing::KeyEvent& event : events) {
    if (!text.empty()) text += ' ';
    text += (event.key_up ? "-" : "+") + std::to_string(event.virtual_key);
  }
  return text;
}

}  // namespace quillmere::testing_support
