#include <malloc.h>

#include "base/memory.h"

namespace nod {

void boundAllocator() {
    // A fixed threshold: glibc otherwise raises it to the size of each large
    // block freed (up to 32 MiB), after which the upload bodies of the next
    // speed tests come from the arenas and stay there.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void returnFreeMemory() { malloc_trim(0); }

}  // namespace nod
