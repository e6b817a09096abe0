#pragma once
// The Windows backend's own doctor checks: the keyboard layout, and for each target whether its window is
// open now and whether the connector's keys can reach it.
#include <memory>

#include "typing/setup_probe.h"
#include "typing/windows_api.h"

namespace quillmere::typing {

// Every character a symbol may contain, with an exchange prefix: what the layout must have a key for.
inline constexpr const char* SYMBOL_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-/:";

std::unique_ptr<SetupProbe> windows_setup_probe(const WindowsApi& api, const SetupPlace& place);

}  // namespace quillmere::typing
