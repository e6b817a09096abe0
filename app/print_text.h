#pragma once
// What the one-shot flags and the banner print: to standard output, flushed at once, since the program
// may end (or wait for the server) right after it. A console gets it through the system's console API,
// so that every character shows as itself (common/console_text.h).
#include <ostream>
#include <sstream>
#include <string_view>

namespace quillmere::app {

void print_text(std::string_view text);

// An output stream for code that prints to a stream: what it holds goes out through print_text at
// every flush.
class PrintStream final : public std::ostream {
 public:
  PrintStream() : std::ostream(nullptr) { rdbuf(&buffer_); }
  ~PrintStream() override { flush(); }

 private:
  class Buffer final : public std::stringbuf {
   protected:
    int sync() override;
  };
  Buffer buffer_;
};

}  // namespace quillmere::app
