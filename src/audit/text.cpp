/*
 * Trims, lower-cases, splits and shortens text from other programs, working on UTF-8 characters
 * where bytes would not do. trimSpace and splitLines return views into the caller's text, which
 * has to outlive them; lowerUnicode and decodeConsoleOutput build new strings. Invalid bytes are
 * never an error: trimming stops at them, lower-casing replaces them, and console decoding takes
 * them as a sign of a code page.
 */
#include "audit/text.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace nod {

namespace {

bool isSpace(char32_t c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

char32_t toLower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    // Capitals here lie 0x20 below their small letters; 0xD7 is the multiplication sign and has no
    // case.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        // Capital and small letter alternate. In these ranges the capital is even (0x100 to
        // 0x101), in the next ones odd (0x139 to 0x13A). 0x138, 0x149 and 0x17F fall between the
        // ranges and stay.
        if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
            return (c % 2 == 0) ? c + 1 : c;
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
        return c;
    }
    // The accented Greek capitals have irregular distances, so they are mapped before the regular
    // run from 0x391.
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
    return c;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    // Leading.
    for (;;) {
        if (s.empty()) return s;
        char32_t cp;
        std::size_t n = utf8::decode(s, 0, cp);
        if (n == 0 || !isSpace(cp)) break;
        s.remove_prefix(n);
    }
    // Trailing: step back over continuation bytes to the start of the last
    // character.
    for (;;) {
        if (s.empty()) return s;
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        std::size_t n = utf8::decode(s, start, cp);
        // The character has to fill the tail exactly; otherwise the text ends in stray or
        // incomplete bytes, which are kept.
        if (n != s.size() - start || !isSpace(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

std::string lowerUnicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t n = utf8::decode(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // read.
            ++i;
            continue;
        }
        utf8::encode(out, toLower(cp));
        i += n;
    }
    return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // With <=, text that ends in a line feed gives a last empty line: "a\n" gives "a" and "", and
    // empty text gives one empty line.
    while (i <= text.size()) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

namespace {

// Where the last character of `s` begins when it is cut short (a lead byte
// that wants more bytes than follow it), else s.size().
std::size_t cutCharacterAt(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        auto b = static_cast<unsigned char>(s[s.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte
        // The length that the lead byte promises, or 0 for ASCII and bytes that cannot lead. For
        // "a" E2 82, E2 is found at back = 2 and wants 3, so the cut is at 1.
        std::size_t want = b >= 0xF5 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        return want > back ? s.size() - back : s.size();
    }
    return s.size();
}

// The length of the longest prefix of UTF-8 text `s` within `limit` bytes
// that ends on a whole character.
std::size_t wholeCharacters(std::string_view s, std::size_t limit) {
    // If the first byte left out is a continuation byte, the cut is inside a character and moves
    // back to its lead byte: for "a" C3 A9 with limit 2, n goes from 2 to 1.
    std::size_t n = std::min(limit, s.size());
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return cutCharacterAt(s.substr(0, n));
}

}  // namespace

std::string decodeConsoleOutput(std::string_view bytes, const CodePageDecoder& fromCodePage, std::size_t limit) {
    // Output that fills the limit may have been cut inside its last character.
    bool mayBeCut = limit != std::string::npos && bytes.size() >= limit;
    std::string out;
    // Only the check leaves out the cut character. Otherwise its missing bytes would make valid
    // UTF-8 look like code page text; the resize below removes it from the result.
    if (utf8::valid(bytes.substr(0, mayBeCut ? cutCharacterAt(bytes) : bytes.size()))) out = bytes;
    else out = fromCodePage(bytes);
    out.resize(wholeCharacters(out, limit));
    return out;
}

}  // namespace nod
