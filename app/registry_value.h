#pragma once
// The default value of a key in the current user's registry, read through the system's registry calls,
// so that the text comes back exactly as it was stored. The reg tool writes its answer in the console's
// code page, where a letter outside that page ("中", or "ł" on a Western system) comes out as "?" or as a
// look-alike, and no reading of it can then be compared with the program's own text.
#include <functional>
#include <string>

namespace quillmere::app {

struct RegistryValue {
  enum class Kind { text, missing, unreadable };
  Kind kind = Kind::unreadable;
  std::string text;   // text: the data, as UTF-8
  std::string error;  // unreadable: the system's description of why (a value that is not text included)
};

// Reads the default value of a key given as "HKCU\\Software\\...".
using RegistryReader = std::function<RegistryValue(const std::string& key)>;

// The system's registry. Elsewhere than on Windows there is none: every read is unreadable.
RegistryValue read_registry_default_value(const std::string& key);

}  // namespace quillmere::app
