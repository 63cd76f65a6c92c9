/*
 * Draws raw bytes from secureRandom() and spells each as two digits, high half first, so 0x3A
 * becomes "3a".
 */
#include "base/random.h"

namespace nod {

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
    // A failed draw returns before `out` is touched.
    if (auto err = secureRandom(raw, sizeof raw)) return err;
    out = hexLower(raw, sizeof raw);
    return {};
}

}  // namespace nod
