// Link messages: any text a page could send in a websocket text frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "dispatch/validation.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto dispatch = dispatch::parse_dispatch(text);
  if (!dispatch) return 0;
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);  // a NUL anywhere makes the JSON invalid
  // Whatever was sent, only a normalised symbol and a known target and channel come out.
  FUZZ_CHECK(dispatch::normalize_symbol(dispatch->symbol) == dispatch->symbol);
  FUZZ_CHECK(std::find(dispatch::BROKER_TARGETS.begin(), dispatch::BROKER_TARGETS.end(), dispatch->target) !=
             dispatch::BROKER_TARGETS.end());
  FUZZ_CHECK(std::find(dispatch::LINK_CHANNELS.begin(), dispatch::LINK_CHANNELS.end(), dispatch->channel) !=
             dispatch::LINK_CHANNELS.end());
  if (dispatch->exchange) {
    FUZZ_CHECK(!dispatch->exchange->empty() && dispatch->exchange->size() <= 12);
    FUZZ_CHECK(std::all_of(dispatch->exchange->begin(), dispatch->exchange->end(),
                           [](char c) { return c >= 'A' && c <= 'Z'; }));
  }
  return 0;
}
