#pragma once
// Heap services of the C library behind one function each.

namespace platform {

// Hands the free pages of every allocator arena back to the system. Threads that ended leave their
// arenas behind with whatever they freed still resident; call this after retiring such threads,
// off any thread that must stay responsive (it walks every arena under its lock).
void release_free_heap_memory();

}  // namespace platform
