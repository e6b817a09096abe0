#include <sys/utsname.h>

#include "common/os_name.h"

namespace quillmere::common {
namespace {

struct utsname uname_fields() {
  struct utsname fields {};
  if (uname(&fields) != 0) return {};
  return fields;
}

}  // namespace

std::string os_name() { return uname_fields().sysname; }
std::string os_release() { return uname_fields().release; }
std::string machine_name() { return uname_fields().machine; }

}  // namespace quillmere::common
