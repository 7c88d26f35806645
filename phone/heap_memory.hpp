#pragma once
// Keeps the heap of a long-running phone near what it holds. The inbox's work comes in bursts that anyone can cause
// by paying this address (long lists read, coin lists fetched, many look-ups at once), on several threads. With an
// allocator arena per thread (the C library's default, up to eight per core) every arena grows to the highest point
// of the bursts that ran on it, and the long-lived entries scattered between the freed ones keep most of that
// resident. One arena shared by all threads lets each burst reuse what the last one freed (under a flood it held
// about a third less from the system, at no measurable cost in CPU); a trim now and then hands whole free pages back
// to the system after a burst that does not come again.
#include <cstdint>

namespace phone {

inline constexpr int heap_arena_limit = 1;
// Rarely: after a trim the next burst takes its pages back from the system one fault at a time, which under a
// lasting flood cost about a sixth more CPU when trimmed every five seconds.
inline constexpr std::uint64_t heap_trim_interval_ms = 60000;

// Sets the arena limit; before the engine's threads start.
void limit_heap_arenas();

// Called by the service loop at the end of its passes out of calls, after the wallet's refreshes: trims when the
// last trim is heap_trim_interval_ms old (a trim of a heap of some tens of MiB takes a few milliseconds; in a call
// the audio threads are not made to wait for it). True when it trimmed.
bool trim_heap_now_and_then();

}  // namespace phone
