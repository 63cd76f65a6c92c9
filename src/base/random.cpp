#include "base/random.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace nod {

Error secureRandom(void* buf, std::size_t n) {
#ifdef _WIN32
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
        if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return Error::make("fuente aleatoria segura no disponible");
        p += chunk;
        n -= chunk;
    }
    return {};
#else
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Error::make(std::string("fuente aleatoria segura no disponible: ") +
                               std::strerror(errno));
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return {};
#endif
}

std::string hexLower(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

Error makeSessionToken(std::string& out) {
    unsigned char raw[24];
    if (auto err = secureRandom(raw, sizeof raw)) return err;
    out = hexLower(raw, sizeof raw);
    return {};
}

}  // namespace nod
