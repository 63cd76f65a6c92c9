// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace nod {

Error secureRandom(void* buf, std::size_t n);

// 24 random bytes written as 48 lower-case hexadecimal characters.
Error makeSessionToken(std::string& out);
std::string hexLower(const unsigned char* bytes, std::size_t n);

}  // namespace nod
