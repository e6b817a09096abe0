// Protocol URLs: any argument a web page could have the system start the program with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "dispatch/validation.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto link = dispatch::parse_protocol_url(url);
  if (!link) return 0;
  FUZZ_CHECK(url.starts_with("quillmere://"));
  FUZZ_CHECK(dispatch::normalize_symbol(link->symbol) == link->symbol);
  FUZZ_CHECK(std::find(dispatch::LINK_CHANNELS.begin(), dispatch::LINK_CHANNELS.end(), link->channel) !=
             dispatch::LINK_CHANNELS.end());
  return 0;
}
