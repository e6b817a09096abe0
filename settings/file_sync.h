#pragma once
#include <cstdio>

namespace quillmere::settings {

// Asks the system to put a written file's data on the disk before it is renamed into place.
void flush_to_disk(std::FILE* file);

}  // namespace quillmere::settings
