#pragma once
#include <string>

namespace quillmere::common {

// "Windows", "Darwin", "Linux" or whatever other name the system reports.
std::string os_name();

// The release and machine names as the system reports them (uname's release and machine fields).
std::string os_release();
std::string machine_name();

}  // namespace quillmere::common
