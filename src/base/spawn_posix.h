// What a child started with posix_spawn (process_posix.cpp) gets of this
// process's descriptors: its standard streams and nothing else, however a
// descriptor was opened (by us, or by a library, without close-on-exec).
// The system's own way to say so is in process_linux.cpp.
#pragma once

#include <spawn.h>

namespace nod {

// Adds to `actions`, after those already there, the closing in the child of
// every descriptor from 3 up. Returns the system's code: 0 when added.
int closeAllButStandardStreams(posix_spawn_file_actions_t* actions);

}  // namespace nod
