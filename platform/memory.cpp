/*
 * Applies the glibc heap settings declared in the header and trims free pages; elsewhere both
 * functions do nothing.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void configure_heap() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kHeapArenas);
    mallopt(M_MMAP_THRESHOLD, int(kHeapMapThresholdBytes));
    mallopt(M_TRIM_THRESHOLD, int(kHeapMapThresholdBytes));
#endif
}

void release_free_heap_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace platform
