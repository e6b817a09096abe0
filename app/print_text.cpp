#include "app/print_text.h"

#include <cstdio>

namespace quillmere::app {

void print_text(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quillmere::app
