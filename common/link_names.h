#pragma once
// The names and the size limit that the web app's link protocol fixes: the targets a dispatch can name,
// the channels it can come on, and the longest message. The settings' defaults, validation, the frame
// reader and the hello message all use them.
#include <array>
#include <cstddef>
#include <string_view>

namespace quillmere::common {

inline constexpr std::array<std::string_view, 8> BROKER_TARGETS = {
    "das", "tws", "webull", "lightspeed", "thinkorswim", "tradingview", "fidelity", "generic"};
inline constexpr std::array<std::string_view, 10> LINK_CHANNELS = {
    "default", "red", "blue", "green", "yellow", "orange", "purple", "pink", "cyan", "white"};
inline constexpr std::size_t MAX_MESSAGE_BYTES = 4096;

}  // namespace quillmere::common
