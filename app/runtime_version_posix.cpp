#include "app/runtime_version.h"

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace quillmere::app {

std::string runtime_version() {
#if defined(__GLIBC__)
  return gnu_get_libc_version();
#else
  return std::to_string(__cplusplus);
#endif
}

}  // namespace quillmere::app
