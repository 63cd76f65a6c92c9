// How much memory the process keeps that it no longer uses: a connection's
// thread or a job may allocate megabytes (upload bodies, the HTTPS client's
// buffers) that would otherwise stay with the allocator for the life of the
// process. The system's own ways are in memory_linux.cpp (glibc's malloc)
// and memory_win.cpp.
#pragma once

namespace nod {

// At start: large blocks are always mapped of their own, so that freeing
// one gives it back to the system at once, and the allocator keeps a few
// pools (arenas) for all the threads, however many processors there are.
void boundAllocator();

// After each job: what the allocator holds free, in every thread's arena,
// goes back to the system.
void returnFreeMemory();

}  // namespace nod
