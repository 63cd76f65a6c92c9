/*
 * Makes a close-on-exec pipe; on failure both ends keep what they held before.
 */
#include <fcntl.h>
#include <unistd.h>

#include "base/pipe.h"

namespace nod {

bool makePipe(File& readEnd, File& writeEnd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    readEnd = File(p[0]);
    writeEnd = File(p[1]);
    return true;
}

}  // namespace nod
