#pragma once
// The one JSON value type of the program: members keep the order in which they were read or added.
#include <nlohmann/json.hpp>

namespace quillmere {

using Json = nlohmann::ordered_json;

}  // namespace quillmere
