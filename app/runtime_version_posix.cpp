#include <dlfcn.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/runtime_version.h"

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace quillmere::app {
namespace {

// macOS's loader answers for the libraries of the process; asked at run time, so the same source (and,
// on Linux, the same binary) needs no test for the system it runs on.
std::optional<std::string> macos_system_library_version() {
  using VersionOf = std::int32_t (*)(const char* library_name);
  void* address = ::dlsym(RTLD_DEFAULT, "NSVersionOfRunTimeLibrary");
  if (address == nullptr) return std::nullopt;
  const std::int32_t packed = reinterpret_cast<VersionOf>(address)("System");
  if (packed == -1) return std::nullopt;
  return dotted_library_version(static_cast<std::uint32_t>(packed));
}

}  // namespace

std::string runtime_version() {
  if (auto version = macos_system_library_version()) return *version;
#if defined(__GLIBC__)
  return gnu_get_libc_version();
#else
  return std::to_string(__cplusplus);
#endif
}

}  // namespace quillmere::app
