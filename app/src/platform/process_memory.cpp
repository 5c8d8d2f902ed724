#include "platform/process_memory.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#ifdef __GLIBC__
#include <malloc.h>
#endif

void keepLargeBlocksSeparate()
{
#ifdef __GLIBC__
    // Setting it by hand also turns the allocator's own raising off.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void releaseFreedHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
