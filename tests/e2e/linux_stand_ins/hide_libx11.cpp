// Preloaded into the unchanged program by the end-to-end tests: loading libX11 at run time fails, as on a
// system without it. Every other dlopen goes to the real function; the xdotool the program runs links
// libX11 at its start, without dlopen, and is not touched.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* file, int mode) noexcept {
  using Real = void* (*)(const char*, int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "dlopen"));
  if (file != nullptr && std::strstr(file, "libX11.so") != nullptr) return nullptr;
  return real(file, mode);
}
