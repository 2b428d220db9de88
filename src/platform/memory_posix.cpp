#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvel {

void release_free_memory() {
#if defined(__GLIBC__)
    // glibc serves a buffer the size of an earlier freed large one from its
    // heap, and keeps the heap's freed pages mapped.
    malloc_trim(0);
#endif
}

}  // namespace korvel
