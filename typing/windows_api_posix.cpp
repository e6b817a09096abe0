#include "typing/windows_api.h"

namespace quillmere::typing {

// There is no user32 here: a table without functions. Only a Windows build types through it; a call
// would raise std::bad_function_call, which the send layer turns into "typing_failed".
WindowsApi native_windows_api() { return {}; }

}  // namespace quillmere::typing
