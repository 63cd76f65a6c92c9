/*
 * Reads IPv4 and IPv6 texts into bytes, classifies them and writes them back. A colon decides
 * which parser runs, and an IPv6 text that maps an IPv4 address is stored as IPv4, so the range
 * tests and `text` treat both spellings alike. The parsers are strict: anything left over after
 * the address makes the whole text invalid.
 */
#include "audit/ipaddr.h"

#include <cstdio>
#include <vector>

namespace nod {

namespace {

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    int part = 0;
    std::size_t i = 0;
    while (part < 4) {
        std::size_t start = i;
        int v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            // Checked at each digit, so a long run of digits is refused before `v` can overflow.
            if (v > 255) return std::nullopt;
            ++i;
        }
        std::size_t len = i - start;
        // An empty part and a leading zero are refused: "0" passes, "01" does not.
        if (len == 0 || (len > 1 && s[start] == '0')) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(v);
        if (part < 4) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view s) {
    std::array<std::uint8_t, 16> out{};
    int n = 0;          // bytes written
    int ellipsis = -1;  // where "::" stands, in bytes
    std::size_t i = 0;
    if (s.substr(0, 2) == "::") {
        // Both colons are consumed here because the loop expects a group at the start of each
        // pass.
        ellipsis = 0;
        i = 2;
    } else if (!s.empty() && s[0] == ':') {
        return std::nullopt;
    }
    while (i < s.size()) {
        std::size_t start = i;
        while (i < s.size() && hexValue(s[i]) >= 0) ++i;
        std::size_t len = i - start;
        // The first decimal part has already been read as hex digits, so the IPv4 parse goes back
        // to `start`. It needs four free bytes, hence the limit of 12.
        if (i < s.size() && s[i] == '.') {  // the dotted IPv4 tail ends the text
            if (n > 12) return std::nullopt;
            auto v4 = parseV4(s.substr(start));
            if (!v4) return std::nullopt;
            for (int k = 0; k < 4; ++k) out[n++] = (*v4)[k];
            i = s.size();
            break;
        }
        // A group is one to four hex digits and needs two free bytes.
        if (len == 0 || len > 4 || n > 14) return std::nullopt;
        int v = 0;
        for (std::size_t k = start; k < i; ++k) v = v * 16 + hexValue(s[k]);
        out[n++] = static_cast<std::uint8_t>(v >> 8);
        out[n++] = static_cast<std::uint8_t>(v & 0xff);
        if (i == s.size()) break;
        if (s[i] != ':') return std::nullopt;  // a zone ("%eth0") included
        ++i;
        if (i < s.size() && s[i] == ':') {
            // A second "::" would leave the length of each gap undecided.
            if (ellipsis >= 0) return std::nullopt;
            ellipsis = n;
            ++i;
        } else if (i == s.size()) {
            return std::nullopt;  // a lone trailing colon
        }
    }
    if (n < 16) {
        if (ellipsis < 0) return std::nullopt;
        int tail = n - ellipsis;
        // Moves the bytes written after "::" to the end, last one first because source and target
        // may overlap. For "fe80::1", `n` is 4 and `ellipsis` 2, so bytes 2 and 3 go to 14 and 15,
        // and 2 to 13 are then zeroed.
        for (int k = tail - 1; k >= 0; --k) out[16 - tail + k] = out[ellipsis + k];
        for (int k = ellipsis; k < 16 - tail; ++k) out[k] = 0;
    } else if (ellipsis >= 0) {
        return std::nullopt;  // "::" must stand for at least one group
    }
    return out;
}

bool isMapped(const std::array<std::uint8_t, 16>& b) {
    for (int k = 0; k < 10; ++k)
        if (b[k]) return false;
    return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

std::optional<IpAddr> parseIp(std::string_view s) {
    IpAddr a;
    if (s.find(':') == std::string_view::npos) {
        auto v4 = parseV4(s);
        if (!v4) return std::nullopt;
        a.v4 = true;
        for (int k = 0; k < 4; ++k) a.b[k] = (*v4)[k];
        return a;
    }
    auto v6 = parseV6(s);
    if (!v6) return std::nullopt;
    if (isMapped(*v6)) {
        a.v4 = true;
        for (int k = 0; k < 4; ++k) a.b[k] = (*v6)[12 + k];
        return a;
    }
    a.b = *v6;
    return a;
}

bool IpAddr::isLoopback() const {
    if (v4) return b[0] == 127;
    for (int k = 0; k < 15; ++k)
        if (b[k]) return false;
    return b[15] == 1;
}

bool IpAddr::isLinkLocalUnicast() const {
    if (v4) return b[0] == 169 && b[1] == 254;
    // The mask keeps the top two bits, so the second byte may run from 0x80 to 0xbf (fe80::/10).
    return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

bool IpAddr::isPrivate() const {
    // The mask on the second byte admits 172.16 to 172.31.
    if (v4) return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
    // Matches a first byte of 0xfc or 0xfd (fc00::/7).
    return (b[0] & 0xfe) == 0xfc;
}

std::string IpAddr::text() const {
    char buf[64];
    if (v4) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return buf;
    }
    int groups[8];
    for (int k = 0; k < 8; ++k) groups[k] = (b[2 * k] << 8) | b[2 * k + 1];
    int bestStart = -1, bestLen = 0;
    for (int k = 0; k < 8;) {
        if (groups[k] != 0) {
            ++k;
            continue;
        }
        int j = k;
        while (j < 8 && groups[j] == 0) ++j;
        // Only a run of two or more zero groups is shortened; of equally long runs the first wins,
        // since a later one must be longer.
        if (j - k > bestLen && j - k >= 2) {
            bestStart = k;
            bestLen = j - k;
        }
        k = j;
    }
    std::string out;
    for (int k = 0; k < 8; ++k) {
        if (k == bestStart) {
            out += "::";
            // The loop's own increment skips the last group of the run.
            k += bestLen - 1;
            continue;
        }
        // No separator after "::", which already ends in a colon.
        if (!out.empty() && out.back() != ':') out.push_back(':');
        std::snprintf(buf, sizeof buf, "%x", groups[k]);
        out += buf;
    }
    return out;
}

}  // namespace nod
