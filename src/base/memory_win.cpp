#include <windows.h>

#include "base/memory.h"

namespace nod {

// The process heap maps large blocks of its own and gives them back when
// they are freed; nothing to set.
void boundAllocator() {}

// Free blocks of the heap are given back to the system.
void returnFreeMemory() { ::HeapCompact(::GetProcessHeap(), 0); }

}  // namespace nod
