// ASCII letter case, whatever the locale: header names, host names and URL
// schemes compare without it.
#pragma once

#include <string_view>

namespace nod {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace nod
