// What the fuzz targets share: a check that stops the run when a property
// does not hold, and text taken from the fuzzer's bytes. (base/utf8.h is
// here for the targets' UTF-8 checks.)
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"

#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fuzz {

// Cuts the input into pieces at NUL bytes.
struct Pieces {
    std::string_view rest;
    std::string_view next() {
        auto i = rest.find('\0');
        auto out = rest.substr(0, i);
        rest = i == std::string_view::npos ? std::string_view() : rest.substr(i + 1);
        return out;
    }
};

}  // namespace fuzz
