// Stands in for ApplicationServices: the process holds the Accessibility permission.
#include "stand_in_events.h"

extern "C" unsigned char AXIsProcessTrusted() {
  quillmere_stand_in::note("AXIsProcessTrusted");
  return 1;
}
