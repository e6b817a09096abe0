#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "settings/settings_file.h"

namespace quillmere::settings {
namespace {

// Nothing but a regular file is read; a folder keeps the system's own description.
std::string kind_problem(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  return "not a regular file";
}

}  // namespace

std::string write_refusal(const std::string& path) {
  if (::access(path.c_str(), W_OK) == 0 || errno == ENOENT) return {};
  return std::strerror(errno);
}

FileRead read_regular_file(const std::string& path, std::size_t max_bytes) {
  FileRead result;
  // Looked at before opening: opening some devices has effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      result.missing = true;
    } else {
      result.problem = std::strerror(errno);
    }
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.problem = kind_problem(info);
    return result;
  }
  // O_NONBLOCK: should the path have become a FIFO since, the open must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      result.missing = true;
    } else {
      result.problem = std::strerror(errno);
    }
    return result;
  }
  if (::fstat(fd, &info) != 0) {
    result.problem = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result.problem = kind_problem(info);
  } else if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
    result.problem = larger_than(max_bytes);
  } else {
    read_to_end_within(
        [fd](char* buffer, std::size_t size, std::string& problem) -> std::optional<std::size_t> {
          for (;;) {
            const ssize_t got = ::read(fd, buffer, size);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) {
              problem = std::strerror(errno);
              return std::nullopt;
            }
          }
        },
        max_bytes, result);
  }
  ::close(fd);
  if (!result.problem.empty()) result.text.clear();
  return result;
}

std::FILE* create_new_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace quillmere::settings
