/*
 * Fills the caller's buffer from getrandom(), which may deliver fewer bytes than asked, so it
 * loops over the rest.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/random.h"

namespace nod {

Error secureRandom(void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered anything; ask again.
            if (errno == EINTR) continue;
            return Error::make(std::string("fuente aleatoria segura no disponible: ") + std::strerror(errno));
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace nod
