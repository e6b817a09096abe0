// Windows has no libX11: its backend never asks for one.
#include "typing/x11_api.h"

namespace quillmere::typing {

X11Load load_x11_api() { return {nullptr, "libX11 is not used on Windows"}; }

}  // namespace quillmere::typing
