// Windows has none of the macOS libraries: every load fails, so the event backend is never available.
#include "typing/macos_backend.h"

namespace quillmere::typing {
namespace {

class NoLibraries final : public MacOsLibraries {
 public:
  void* open(const std::string&) override { return nullptr; }
  void* symbol(void*, const std::string&) override { return nullptr; }
};

}  // namespace

MacOsLibraries& system_macos_libraries() {
  static NoLibraries libraries;
  return libraries;
}

}  // namespace quillmere::typing
