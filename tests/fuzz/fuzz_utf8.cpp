// The UTF-8 decoder: what it accepts encodes back to the same bytes, and
// the UTF-16 conversions round-trip valid text.
#include <cstdint>

#include "base/wide.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    bool valid = true;
    for (std::size_t i = 0; i < input.size();) {
        char32_t cp = 0;
        std::size_t n = nod::utf8::decode(input, i, cp);
        if (n == 0) {
            valid = false;
            ++i;
            continue;
        }
        FUZZ_CHECK(cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF));
        std::string again;
        nod::utf8::encode(again, cp);
        FUZZ_CHECK(again == input.substr(i, n));  // the shortest form only
        i += n;
    }
    std::string back = nod::utf16ToUtf8(nod::utf8ToUtf16(input));
    FUZZ_CHECK(nod::utf8::valid(back));
    if (valid) FUZZ_CHECK(back == input);
    return 0;
}
