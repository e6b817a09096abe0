/*
 * fsync covers only data that has already left the stdio buffer.
 */
#include <unistd.h>

#include "settings/file_sync.h"

namespace quillmere::settings {

void flush_to_disk(std::FILE* file) { ::fsync(::fileno(file)); }

}  // namespace quillmere::settings
