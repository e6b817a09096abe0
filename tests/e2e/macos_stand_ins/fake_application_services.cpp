// Stands in for ApplicationServices: the process holds the Accessibility permission unless
// QUILLMERE_STAND_IN_TRUSTED is "no". Asking with options (the prompt) notes the options it got.
#include <cstdlib>
#include <cstring>

#include "stand_in_cf_objects.h"
#include "stand_in_events.h"

namespace {

const quillmere_stand_in::CFStringObject prompt_key{{"string"}, "AXTrustedCheckOptionPrompt"};

unsigned char trusted() {
  const char* value = std::getenv("QUILLMERE_STAND_IN_TRUSTED");
  return value != nullptr && std::strcmp(value, "no") == 0 ? 0 : 1;
}

}  // namespace

extern "C" const void* const kAXTrustedCheckOptionPrompt = &prompt_key;

extern "C" unsigned char AXIsProcessTrusted() {
  quillmere_stand_in::note("AXIsProcessTrusted");
  return trusted();
}

extern "C" unsigned char AXIsProcessTrustedWithOptions(const void* options) {
  quillmere_stand_in::note("AXIsProcessTrustedWithOptions " + quillmere_stand_in::describe(options));
  return trusted();
}
