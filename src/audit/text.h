// Byte-text helpers for what other programs print.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nod {

// Trims Unicode white space (ASCII blanks and controls \t\n\v\f\r, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// from both ends.
std::string_view trimSpace(std::string_view s);

// Simple Unicode lower-case mapping of the Latin, Greek and Cyrillic
// letters (and the full-width Latin ones); each byte that is not valid
// UTF-8 becomes U+FFFD.
std::string lowerUnicode(std::string_view s);

// Text in a code page, as UTF-8 (on Windows the system's own conversion,
// audit/code_page_win.h).
using CodePageDecoder = std::function<std::string(std::string_view)>;

// Output of a console program on Windows: text that is not valid UTF-8 is
// read in the console's OEM code page by `fromCodePage`; valid UTF-8 stays
// as it is, also when it fills the limit and its last character was cut
// there. Decoded first, then at most `limit` bytes of the result are kept,
// cut back to a whole character.
std::string decodeConsoleOutput(std::string_view bytes, const CodePageDecoder& fromCodePage,
                                std::size_t limit = std::string::npos);

// The text cut at every line feed; a carriage return stays with its line.
std::vector<std::string_view> splitLines(std::string_view text);

// The first n bytes (all of them when shorter); the cut may fall inside a
// character.
inline std::string_view firstBytes(std::string_view s, std::size_t n) { return s.substr(0, n); }

}  // namespace nod
