/*
 * Gives the same unreadable result for any key, without looking anything up.
 */
#include "app/registry_value.h"

namespace quillmere::app {

RegistryValue read_registry_default_value(const std::string& /*key*/) {
  return {RegistryValue::Kind::unreadable, "", "this system has no registry"};
}

}  // namespace quillmere::app
