#include "base/spawn_posix.h"

namespace nod {

// glibc's action (2.34 and later): the child closes them between fork and
// exec, whatever their flags.
int closeAllButStandardStreams(posix_spawn_file_actions_t* actions) {
    return posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace nod
