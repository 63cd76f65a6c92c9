// UTF-8 decoding and encoding of one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nod::utf8 {

// Decodes the character at s[i] into cp; returns its length in bytes, or 0
// when the byte there does not start a valid sequence (cut, overlong,
// surrogate or above U+10FFFF).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);
void encode(std::string& out, char32_t cp);
// Whether the whole text is valid UTF-8.
bool valid(std::string_view s);

}  // namespace nod::utf8
