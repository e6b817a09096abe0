// Starts a program with one argument as a browser starts a link's registered handler ("program" "%1",
// through ShellExecuteEx from a program without a console, so a console program gets a console window of
// its own), reads what that console window shows, and presses Enter in it.
//   console_host.exe Z:\tmp\...\report.txt Z:\home\...\.quillmere-connector.log Z:\...\program.exe
//       "quillmere://link/AAPL"
// It attaches to the program's console only once the program has logged its outcome and 2 s have
// passed, so that it is not counted among the console's processes while the program decides whether
// the console is its own. It waits at most 60 s for that. When the window then shows the wait for Enter,
// it checks that the program still runs 1 s later and types Enter into the console's input. The report
// (UTF-8) holds the lines "waiting: yes|no", "still waiting: yes|no", "exit: <status>" ("exit: none"
// when the program did not end within 30 s of Enter) and, after "screen:", the text of the console
// window, one line per line written (rows that the console wrapped are joined), trailing blanks removed.
#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t PROMPT[] = L"Press Enter to close this window.";

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// The rows of the console this program is attached to, trailing blanks removed; empty when unreadable.
std::wstring screen_text() {
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) return L"";
  std::wstring text;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(output, &info)) {
    const SHORT width = info.dwSize.X;
    std::vector<wchar_t> row(static_cast<std::size_t>(width));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
      DWORD read = 0;
      if (!ReadConsoleOutputCharacterW(output, row.data(), static_cast<DWORD>(width), COORD{0, y}, &read))
        break;
      std::wstring line(row.data(), read);
      // A row filled to the last column goes on in the next one: the console wrapped a longer line.
      const bool wrapped = read == static_cast<DWORD>(width) && line.back() != L' ';
      line.erase(line.find_last_not_of(L' ') + 1);
      text += wrapped ? line : line + L"\n";
    }
  }
  CloseHandle(output);
  return text;
}

bool press_enter() {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
  }
  DWORD written = 0;
  const bool ok = WriteConsoleInputW(input, keys, 2, &written) && written == 2;
  CloseHandle(input);
  return ok;
}

void write_report(const std::wstring& path, const std::string& text) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(file);
  return text;
}

bool outcome_logged(const std::wstring& log) {
  const std::string text = read_file(log);
  return text.find(" protocol dispatch: ") != std::string::npos ||
         text.find(" bad protocol URL: ") != std::string::npos;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count < 5) return 2;
  const std::wstring report = argv[1];
  const std::wstring log = argv[2];

  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof open;
  open.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  open.lpVerb = L"open";
  open.lpFile = argv[3];
  const std::wstring parameters = L"\"" + std::wstring(argv[4]) + L"\"";
  open.lpParameters = parameters.c_str();
  open.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&open) || open.hProcess == nullptr) {
    write_report(report, "not started: " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  const DWORD pid = GetProcessId(open.hProcess);

  std::wstring screen;
  bool waiting = false;
  ULONGLONG logged_at = 0;
  for (int i = 0; i < 600 && !waiting; ++i) {
    if (WaitForSingleObject(open.hProcess, 100) == WAIT_OBJECT_0) break;
    if (logged_at == 0 && outcome_logged(log)) logged_at = GetTickCount64();
    if (logged_at == 0 || GetTickCount64() - logged_at < 2000 || !AttachConsole(pid)) continue;
    screen = screen_text();
    waiting = screen.find(PROMPT) != std::wstring::npos;
    if (!waiting) FreeConsole();
  }
  bool still_waiting = false;
  if (waiting) {
    still_waiting = WaitForSingleObject(open.hProcess, 1000) == WAIT_TIMEOUT;
    press_enter();
    FreeConsole();
  }
  std::string exit = "none";
  if (WaitForSingleObject(open.hProcess, 30000) == WAIT_OBJECT_0) {
    DWORD status = 0;
    GetExitCodeProcess(open.hProcess, &status);
    exit = std::to_string(status);
  } else {
    TerminateProcess(open.hProcess, 99);
  }
  write_report(report, std::string("waiting: ") + (waiting ? "yes" : "no") + "\nstill waiting: " +
                           (still_waiting ? "yes" : "no") + "\nexit: " + exit + "\nscreen:\n" + utf8(screen));
  return 0;
}
