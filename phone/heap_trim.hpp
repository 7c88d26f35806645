#pragma once
// Gives the heap's free pages back to the system now and then. The inbox's work comes in bursts that anyone can
// cause by paying this address (a long list parsed, a coin list fetched, many look-ups at once), on several threads
// whose allocator arenas keep what they freed: without this the resident size keeps the highest point of every
// burst. Trimming walks the arenas under their locks, so it is done out of calls only.
#include <cstdint>

namespace phone {

inline constexpr std::uint64_t heap_trim_interval_ms = 20000;

// Called by the service loop on its passes out of calls: trims when the last trim is heap_trim_interval_ms old.
// True when it trimmed.
bool trim_heap_now_and_then();

}  // namespace phone
