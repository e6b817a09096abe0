// The loader of the macOS event backend. It needs nothing but POSIX <dlfcn.h>, so it is built on every
// system that has it; the backend only asks it for the macOS paths when the system is macOS.
#include <dlfcn.h>

#include "typing/macos_backend.h"

namespace quillmere::typing {
namespace {

class DlopenLibraries final : public MacOsLibraries {
 public:
  void* open(const std::string& path) override { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
  void* symbol(void* handle, const std::string& name) override { return ::dlsym(handle, name.c_str()); }
};

}  // namespace

MacOsLibraries& system_macos_libraries() {
  static DlopenLibraries libraries;
  return libraries;
}

}  // namespace quillmere::typing
