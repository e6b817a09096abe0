#pragma once
// Where the stand-in libraries note what the program did to them: one line per call, appended to the file
// named by QUILLMERE_STAND_IN_EVENTS.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillmere_stand_in {

inline void note(const std::string& line) {
  const char* path = std::getenv("QUILLMERE_STAND_IN_EVENTS");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace quillmere_stand_in
