// Preloaded by a test: the system's random source fails.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

extern "C" ssize_t getrandom(void*, std::size_t, unsigned int) {
    errno = EIO;
    return -1;
}
