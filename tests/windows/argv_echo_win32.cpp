// Writes the arguments that CommandLineToArgvW splits this program's command line into (its own name
// left out) to standard output, each as UTF-8 followed by a zero byte. With a first argument
// "--exit=N", exits with status N after writing "to stderr" to standard error instead; with
// "--sleep=MS", sleeps that long first.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void write_all(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 100;
  if (count > 1 && std::wstring(arguments[1]).rfind(L"--sleep=", 0) == 0) {
    Sleep(static_cast<DWORD>(_wtoi(arguments[1] + 8)));
    return 0;
  }
  if (count > 1 && std::wstring(arguments[1]).rfind(L"--exit=", 0) == 0) {
    write_all(GetStdHandle(STD_ERROR_HANDLE), "to stderr");
    return _wtoi(arguments[1] + 7);
  }
  std::string out;
  for (int i = 1; i < count; ++i) {
    out += utf8(arguments[i]);
    out += '\0';
  }
  write_all(GetStdHandle(STD_OUTPUT_HANDLE), out);
  LocalFree(arguments);
  return 0;
}
