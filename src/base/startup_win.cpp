#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "base/startup.h"

namespace nod {

void prepareProcess() {
    // The banner ends with one line feed, never a carriage return before
    // it. A windowed program may have no standard streams at all: writes to
    // them then fail quietly, which is what the program wants.
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace nod
