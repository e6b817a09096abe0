// Stands in for CoreGraphics (with CoreFoundation's CFRelease): keyboard events are plain records, and every
// creation, attribute, post and release is noted.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "stand_in_events.h"

namespace {

// Allocated by CGEventCreateKeyboardEvent and deleted by CFRelease, so an event's id must not be
// read after its release.
struct Event {
  int id;
};

std::mutex lock;
int next_id = 1;

std::string id_of(const void* event) { return "#" + std::to_string(static_cast<const Event*>(event)->id); }

}  // namespace

extern "C" void* CGEventCreateKeyboardEvent(void* source, std::uint16_t key, bool down) {
  // Held until the line is written, so that create lines appear in id order even when several
  // threads create events at once.
  std::lock_guard<std::mutex> hold(lock);
  auto* event = new Event{next_id++};
  quillmere_stand_in::note("create " + id_of(event) + " key " + std::to_string(key) + (down ? " down" : " up") +
                           (source != nullptr ? " with a source" : ""));
  return event;
}

extern "C" void CGEventSetFlags(void* event, std::uint64_t flags) {
  quillmere_stand_in::note("flags " + id_of(event) + " " + std::to_string(flags));
}

extern "C" void CGEventKeyboardSetUnicodeString(void* event, unsigned long count, const std::uint16_t* units) {
  std::string line = "unicode " + id_of(event);
  // Each unit becomes a space and four hex digits: for event 1, the single unit 0x41 gives
  // "unicode #1 0041".
  for (unsigned long i = 0; i < count; ++i) {
    char unit[8];
    std::snprintf(unit, sizeof unit, " %04X", static_cast<unsigned>(units[i]));
    line += unit;
  }
  quillmere_stand_in::note(line);
}

extern "C" void CGEventPost(std::uint32_t tap, void* event) {
  quillmere_stand_in::note("post " + id_of(event) + " tap " + std::to_string(tap));
}

extern "C" void CFRelease(const void* object) {
  // Noted before the delete, because id_of reads the event.
  quillmere_stand_in::note("release " + id_of(object));
  delete static_cast<const Event*>(object);
}
