#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void release_free_heap_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace platform
