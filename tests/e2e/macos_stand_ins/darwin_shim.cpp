// Preloaded into the unchanged program by the macOS end-to-end test: the C library's uname reports the
// system as "Darwin" (and the release named by QUILLMERE_STAND_IN_RELEASE, when set), dlopen of exactly the
// five macOS library paths opens the test's stand-ins from the folder named by QUILLMERE_STAND_IN_DIR
// instead, and the loader's NSVersionOfRunTimeLibrary answers for libSystem as macOS 14's does. Every other
// call goes to the real functions.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The stand-in file for each path the backend loads.
const char* stand_in_name(const char* path) {
  static const struct {
    const char* path;
    const char* name;
  } MAP[] = {
      {"/usr/lib/libobjc.A.dylib", "objc.so"},
      {"/System/Library/Frameworks/AppKit.framework/AppKit", "AppKit.so"},
      {"/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics", "CoreGraphics.so"},
      {"/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices", "ApplicationServices.so"},
      {"/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", "CoreFoundation.so"},
  };
  for (const auto& entry : MAP) {
    if (std::strcmp(entry.path, path) == 0) return entry.name;
  }
  return nullptr;
}

}  // namespace

extern "C" int uname(struct utsname* fields) noexcept {
  using Real = int (*)(struct utsname*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "uname"));
  const int result = real(fields);
  if (result == 0) {
    std::strncpy(fields->sysname, "Darwin", sizeof fields->sysname);
    if (const char* release = std::getenv("QUILLMERE_STAND_IN_RELEASE")) {
      std::strncpy(fields->release, release, sizeof fields->release - 1);
      fields->release[sizeof fields->release - 1] = '\0';
    }
  }
  return result;
}

// libSystem 1345.100.2, packed as Mach-O library versions are; -1 for a library that is not loaded.
extern "C" std::int32_t NSVersionOfRunTimeLibrary(const char* library_name) {
  if (library_name == nullptr || std::strcmp(library_name, "System") != 0) return -1;
  return (1345 << 16) | (100 << 8) | 2;
}

extern "C" void* dlopen(const char* file, int mode) noexcept {
  using Real = void* (*)(const char*, int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "dlopen"));
  const char* name = file != nullptr ? stand_in_name(file) : nullptr;
  const char* folder = std::getenv("QUILLMERE_STAND_IN_DIR");
  if (name == nullptr || folder == nullptr) return real(file, mode);
  const std::string stand_in = std::string(folder) + "/" + name;
  return real(stand_in.c_str(), mode);
}
