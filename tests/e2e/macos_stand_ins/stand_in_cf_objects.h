#pragma once
// The CoreFoundation objects of the stand-in Mac that cross from one stand-in library to another (the
// prompt option's key and value, the options dictionary): plain records with a kind, and how they read.
#include <string>
#include <utility>
#include <vector>

namespace quillmere_stand_in {

struct CFObject {
  const char* kind;  // "string", "boolean", "dictionary"
};

struct CFStringObject {
  CFObject base;
  const char* text;
};

struct CFBooleanObject {
  CFObject base;
  bool value;
};

struct CFDictionaryObject {
  CFObject base;
  std::vector<std::pair<const void*, const void*>> entries;
  bool type_callbacks;  // made with the kCFType key and value callbacks
};

inline std::string describe(const void* object) {
  if (object == nullptr) return "NULL";
  const std::string kind = static_cast<const CFObject*>(object)->kind;
  if (kind == "string") return static_cast<const CFStringObject*>(object)->text;
  if (kind == "boolean") return static_cast<const CFBooleanObject*>(object)->value ? "true" : "false";
  if (kind == "dictionary") {
    const auto* dictionary = static_cast<const CFDictionaryObject*>(object);
    std::string text = "{";
    for (const auto& [key, value] : dictionary->entries) {
      if (text.size() > 1) text += ", ";
      text += describe(key) + ": " + describe(value);
    }
    return text + "}" + (dictionary->type_callbacks ? "" : " without the CFType callbacks");
  }
  return "?";
}

}  // namespace quillmere_stand_in
