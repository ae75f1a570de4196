#pragma once
// Heap services of the C library behind one function each.

namespace platform {

// Arenas the allocator may keep. Each thread that allocates gets an arena of its own up to a limit
// of eight per core, and every replaced capture and analyzer starts fresh threads: without a cap
// each source switch leaves another arena behind with megabytes resident that no trim returns.
// The threads that allocate on a hot path (the main thread per frame, the analysis thread per hop)
// allocate a few thousand times a second, far below where sharing an arena costs anything.
inline constexpr int kHeapArenas = 4;

// Caps the allocator's arenas at kHeapArenas. Call first thing in main, before any thread starts.
void limit_heap_arenas();

// Hands the free pages of every allocator arena back to the system. Call after retiring threads,
// off any thread that must stay responsive (it walks every arena under its lock).
void release_free_heap_memory();

}  // namespace platform
