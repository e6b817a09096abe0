/*
 * Reads, checks and creates the settings file through Windows calls. Paths arrive as UTF-8 and are
 * widened for each call. Reading looks at the attributes, opens the file, checks kind and size on
 * the open handle and then lets read_to_end_within pull the content. Saving asks write_refusal
 * about the target first, then create_new_file for the temporary file; their callers get problem
 * texts or errno, not Windows error codes.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "common/system_error.h"
#include "common/utf16.h"
#include "settings/settings_file.h"

namespace quillmere::settings {
namespace {

std::wstring wide(const std::string& path) {
  const std::u16string text = common::utf16_from_utf8(path);
  return std::wstring(text.begin(), text.end());
}

std::string system_text(DWORD error) { return common::system_error_text(static_cast<int>(error)); }

// Nothing at the path is "missing"; anything else that stops the look is a problem.
FileRead failed_to_open(DWORD error) {
  FileRead result;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    result.missing = true;
  } else {
    result.problem = system_text(error);
  }
  return result;
}

}  // namespace

FileRead read_regular_file(const std::string& path, std::size_t max_bytes) {
  FileRead result;
  const std::wstring name = wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed_to_open(GetLastError());
  // Told apart before opening, because CreateFileW refuses a folder with a mere access error.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.problem = std::strerror(EISDIR);
    return result;
  }
  // All sharing is allowed, so that a program holding the file open for writing does not make this
  // open fail.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed_to_open(GetLastError());
  // A device name (CON, NUL, COM1) or a pipe opens too: only a file on a disk is read.
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    result.problem = "not a regular file";
  } else if (!GetFileSizeEx(file, &size)) {
    result.problem = system_text(GetLastError());
  } else if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    result.problem = larger_than(max_bytes);
  } else {
    read_to_end_within(
        [file](char* buffer, std::size_t wanted, std::string& problem) -> std::optional<std::size_t> {
          DWORD got = 0;
          // At the end of the file ReadFile succeeds with a count of 0, which ends the shared
          // loop.
          if (ReadFile(file, buffer, static_cast<DWORD>(wanted), &got, nullptr)) return got;
          problem = system_text(GetLastError());
          return std::nullopt;
        },
        max_bytes, result);
  }
  CloseHandle(file);
  // Drops what was read before a failure, so that a partial text never goes with a problem.
  if (!result.problem.empty()) result.text.clear();
  return result;
}

std::string write_refusal(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return {};
  return std::strerror(EACCES);
}

std::FILE* create_new_file(const std::string& path) {
  // CREATE_NEW refuses whatever is already at the name, a link included.
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // save_config reports errno, which CreateFileW does not set.
    errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  // From here the descriptor owns the handle, so closing it closes both. Binary mode matters
  // because the text already has its final line ends; text mode would turn "\r\n" into "\r\r\n".
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    errno = EACCES;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace quillmere::settings
