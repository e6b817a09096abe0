/*
 * _commit covers only data that has already left the stdio buffer.
 */
#include <io.h>
#include <stdio.h>

#include "settings/file_sync.h"

namespace quillmere::settings {

void flush_to_disk(std::FILE* file) { _commit(_fileno(file)); }

}  // namespace quillmere::settings
