#pragma once
// The settings file's system calls, which trust nothing that is at its path. settings_file_posix.cpp
// implements them; a Windows port adds settings_file_win32.cpp with the same declarations.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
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

// Reads an open file to its end into result.text, keeping at most max_bytes: one byte more is a
// problem, so that a file that grew since its size was looked at is caught, not read on. read_some reads
// into the buffer and gives the count (0 at the end), or nothing with `problem` set. Shared by the
// per-system files.
using ReadSome = std::function<std::optional<std::size_t>(char* buffer, std::size_t size, std::string& problem)>;
void read_to_end_within(const ReadSome& read_some, std::size_t max_bytes, FileRead& result);

// The problem of a file beyond the limit.
std::string larger_than(std::size_t max_bytes);

// Empty when this process may write the file at `path` (or nothing is there); otherwise the system's
// reason. Saving replaces the file by a rename, which only the folder's permissions govern, so a file
// its owner made read-only is checked for here.
std::string write_refusal(const std::string& path);

// Creates a new file for writing, refusing anything already at the path (a link included, so nothing is
// ever written through one). Nothing, with errno set, when it cannot.
std::FILE* create_new_file(const std::string& path);

}  // namespace quillmere::settings
