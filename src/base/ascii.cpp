/*
 * Checks the lengths first, then compares byte by byte, folding only A to Z.
 */
#include "base/ascii.h"

namespace nod {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace nod
