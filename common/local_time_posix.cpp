#include "common/local_time.h"

namespace quillmere::common {

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace quillmere::common
