/*
 * Fills the caller's buffer from the system's preferred generator, chunk by chunk, stopping at the
 * first failure.
 */
#include <windows.h>
#include <bcrypt.h>

#include "base/random.h"

namespace nod {

Error secureRandom(void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        // The call takes a 32-bit length; capping before the cast keeps a larger n from being
        // truncated.
        ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
        NTSTATUS st = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st != 0) {
            return Error::make("fuente aleatoria segura no disponible: código " +
                               std::to_string(static_cast<unsigned long>(st)));
        }
        p += chunk;
        n -= chunk;
    }
    return {};
}

}  // namespace nod
