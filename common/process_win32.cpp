// Child processes on Windows: CreateProcessW with one command line quoted so that the child splits it
// back into exactly the arguments, both outputs through pipes, and a job object that ends the child
// together with whatever it started when the time limit passes.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>

#include "common/process.h"
#include "common/system_error.h"
#include "common/utf16.h"
#include "common/windows_command_line.h"

namespace quillmere::common {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view text) {
  std::u16string utf16 = utf16_from_utf8(text);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(std::wstring_view text) {
  return utf8_from_utf16(std::u16string(text.begin(), text.end()));
}

// The system's description of an error code, without its trailing line break.
std::string system_message(DWORD code) { return system_error_text(static_cast<int>(code)); }

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

ProcessResult not_started(std::string error) {
  ProcessResult result;
  result.error = std::move(error);
  return result;
}

// A pipe whose write end the child inherits and whose read end stays with us.
bool make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return false;
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != FALSE;
}

// Reads a pipe to its end on its own thread, so that neither output can fill up and stall the child.
std::future<std::string> read_to_end(HANDLE pipe) {
  return std::async(std::launch::async, [pipe] {
    std::string text;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  });
}

bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::wstring environment_variable(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return L"";
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(size);
  return value;
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The handles a child may inherit: only its own three, never another thread's pipes.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
             UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

class Win32ProcessRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv,
                    std::optional<std::chrono::milliseconds> limit) override {
    if (argv.empty() || argv[0].empty()) return not_started(system_message(ERROR_FILE_NOT_FOUND));
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;

    std::optional<std::string> program = find_executable(argv[0]);
    if (!program) return not_started(system_message(ERROR_FILE_NOT_FOUND));

    Handle out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
      return not_started(system_message(GetLastError()));
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             0, nullptr));
    if (!input.valid()) return not_started(system_message(GetLastError()));

    InheritList inherit({input.get(), out_write.get(), err_write.get()});
    if (!inherit.ready()) return not_started(system_message(GetLastError()));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = inherit.get();

    Handle job(CreateJobObjectW(nullptr, nullptr));
    std::wstring application = wide(*program);
    std::wstring command_line = wide(windows_command_line(argv));
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts can escape the time limit.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
      return not_started(system_message(GetLastError()));
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (job.valid()) AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    out_write.reset();
    err_write.reset();
    input.reset();

    std::future<std::string> out = read_to_end(out_read.get());
    std::future<std::string> err = read_to_end(err_read.get());
    ProcessResult result;
    result.started = true;

    bool in_time = true;
    if (deadline) {
      in_time = WaitForSingleObject(process.get(), remaining_ms(*deadline)) == WAIT_OBJECT_0 &&
                out.wait_until(*deadline) == std::future_status::ready &&
                err.wait_until(*deadline) == std::future_status::ready;
    } else {
      WaitForSingleObject(process.get(), INFINITE);
    }
    if (!in_time) {
      // The child, and whatever it started, goes; then the pipes end and the readers return.
      if (job.valid()) TerminateJobObject(job.get(), 1);
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      result.timed_out = true;
    }
    result.out = out.get();
    result.err = err.get();
    DWORD code = 0;
    if (!result.timed_out && GetExitCodeProcess(process.get(), &code)) result.exit_status = static_cast<int>(code);
    return result;
  }

 private:
  static DWORD remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF));
  }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static Win32ProcessRunner runner;
  return runner;
}

std::optional<std::string> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const fs::path given(wide(name));
  std::vector<std::wstring> extensions{L""};
  if (!given.has_extension()) {
    std::wstring pathext = environment_variable(L"PATHEXT");
    for (const std::wstring& extension : split(pathext.empty() ? L".COM;.EXE;.BAT;.CMD" : pathext, L';')) {
      extensions.push_back(extension);
    }
  }
  auto first_file = [&](const fs::path& base) -> std::optional<std::string> {
    for (const std::wstring& extension : extensions) {
      fs::path candidate = base;
      candidate += extension;
      if (is_file(candidate)) return narrow(candidate.wstring());
    }
    return std::nullopt;
  };
  // A name with a folder in it is taken as it is; only a bare name is looked up on the search path.
  if (name.find_first_of("\\/:") != std::string::npos) return first_file(given);
  for (const std::wstring& folder : split(environment_variable(L"PATH"), L';')) {
    if (auto found = first_file(fs::path(folder) / given)) return found;
  }
  return std::nullopt;
}

}  // namespace quillmere::common
