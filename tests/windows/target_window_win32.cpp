// A stand-in for a trading application: a top-level window with the title given as the first argument,
// holding an edit control with the keyboard focus. Each time Enter reaches the edit control, its text
// is appended, with a line break, to the file named by the second argument (UTF-8) and the control is
// cleared. Once the window is shown it writes its window handle, in decimal, to that file + ".ready".
// With "hung" as the third argument, its thread then stops taking messages for two minutes, as an
// application that has stopped responding.
//   target_window.exe "AAPL - TradingView" Z:\tmp\...\received.txt [hung]
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

HWND edit_control = nullptr;
WNDPROC edit_procedure = nullptr;
std::wstring output_file;

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void append_to(const std::wstring& path, const std::string& bytes, DWORD disposition) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

void record_line() {
  const int length = GetWindowTextLengthW(edit_control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(edit_control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  append_to(output_file, utf8(text) + "\n", OPEN_ALWAYS);
  SetWindowTextW(edit_control, L"");
}

LRESULT CALLBACK edit_hook(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CHAR && w == L'\r') {
    record_line();
    return 0;
  }
  return CallWindowProcW(edit_procedure, window, message, w, l);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE:
      edit_control = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10,
                                     360, 24, window, nullptr, GetModuleHandleW(nullptr), nullptr);
      edit_procedure = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(edit_control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_hook)));
      return 0;
    case WM_SETFOCUS:
    case WM_ACTIVATE:
      if (message == WM_SETFOCUS || LOWORD(w) != WA_INACTIVE) SetFocus(edit_control);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 3) return 2;
  const std::wstring title = arguments[1];
  output_file = arguments[2];
  const bool hung = count > 3 && std::wstring(arguments[3]) == L"hung";
  LocalFree(arguments);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"QuillmereTestTarget";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 400, 100,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 3;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  append_to(output_file + L".ready", std::to_string(reinterpret_cast<std::uintptr_t>(window)), CREATE_ALWAYS);
  if (hung) Sleep(120000);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
