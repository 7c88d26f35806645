/*
 * Limits the C library's arenas and returns free heap pages at spaced intervals, timed by one tick
 * kept between calls.
 */
#include "phone/heap_memory.hpp"

#include <malloc.h>

#include "phone/clock.hpp"

namespace phone {

namespace {

std::uint64_t last_trim_ms = 0;  // the service loop's thread only

}  // namespace

void limit_heap_arenas() { ::mallopt(M_ARENA_MAX, heap_arena_limit); }

bool trim_heap_now_and_then() {
  const std::uint64_t now = tick_ms();
  // Zero means no trim yet, so the first call trims.
  if (last_trim_ms != 0 && now - last_trim_ms < heap_trim_interval_ms) return false;
  last_trim_ms = now;
  ::malloc_trim(0);
  return true;
}

}  // namespace phone
