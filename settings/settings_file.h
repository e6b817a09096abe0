#pragma once
// Reading the settings file without trusting what is at its path: the system calls live in
// settings_file_posix.cpp (a Windows port adds settings_file_win32.cpp with the same declaration).
#include <cstddef>
#include <string>

namespace quillmere::settings {

struct FileRead {
  bool missing = false;  // nothing at the path (a link to nothing counts as nothing)
  std::string text;      // the whole content, when there is no problem
  std::string problem;   // non-empty when something is at the path but cannot be read as a settings file
};

// Reads the regular file at `path` (links followed) without ever waiting and without reading more than
// max_bytes: a FIFO, a device, a socket or a folder is a problem at once, never a wait or an endless
// read, and so is a file larger than max_bytes.
FileRead read_regular_file(const std::string& path, std::size_t max_bytes);

}  // namespace quillmere::settings
