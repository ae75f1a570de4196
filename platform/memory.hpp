#pragma once
// Heap services of the C library behind one function each.
#include <cstddef>

namespace platform {

// Arenas the allocator may keep. Each thread that allocates gets an arena of its own up to a limit
// of eight per core, and every replaced capture and analyzer starts fresh threads: without a cap
// each source switch leaves another arena behind with megabytes resident that no trim returns.
// The threads that allocate on a hot path (the main thread per frame, the analysis thread per hop)
// allocate a few thousand times a second, far below where sharing an arena costs anything.
inline constexpr int kHeapArenas = 4;

// Blocks from this size up get mappings of their own, returned whole when freed; the free end of
// an arena is handed back once it exceeds the same size. Both stay fixed: by default the allocator
// raises them to the largest mapped block freed so far (a retired analyzer frees blocks of
// megabytes), after which every arena keeps that much again at its end, where no trim reaches.
// Blocks that come and go per hop or per frame stay below it.
inline constexpr size_t kHeapMapThresholdBytes = size_t(1) << 20;

// Caps the allocator's arenas at kHeapArenas and fixes its mapping and trim thresholds at
// kHeapMapThresholdBytes. Call first thing in main, before any thread starts.
void configure_heap();

// Hands the free pages of every allocator arena back to the system. Call after retiring threads,
// off any thread that must stay responsive (it walks every arena under its lock).
void release_free_heap_memory();

}  // namespace platform
