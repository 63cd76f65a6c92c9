#include <malloc.h>

#include "base/memory.h"

namespace nod {

void boundAllocator() {
    // A fixed threshold: glibc otherwise raises it to the size of each large
    // block freed (up to 32 MiB), after which the upload bodies of the next
    // speed tests come from the arenas and stay there.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Four arenas, whatever the processors: each connection has a thread,
    // and glibc would give threads up to eight arenas a processor, each
    // keeping pieces that trimming cannot give back (seen: 16 to 22 MiB in
    // 20 minutes with a 16-processor machine's 128).
    mallopt(M_ARENA_MAX, 4);
}

void returnFreeMemory() { malloc_trim(0); }

}  // namespace nod
