#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void limit_heap_arenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kHeapArenas);
#endif
}

void release_free_heap_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace platform
