/*
 * Turns the kernel's route table and nmcli's terse Wi-Fi list into the short texts that the
 * probes' pure steps parse. Both public functions take the text line by line, cut each line into
 * fields, drop the lines that do not have the expected shape, and build a new string from the
 * rest. Nothing is read from the system here and no state is kept, so both can run on recorded
 * text. An empty result means that no line qualified.
 */
#include "audit/linux_text.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "audit/text.h"

namespace nod {

namespace {

// A run of blanks and tabs is one separator, so no field is ever empty. The views point into the
// caller's text and must not outlive it.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// At most 8 digits, so the value fits an unsigned long of 32 bits. On a bad digit v holds a
// partial value; use it only after true.
bool parseHex(std::string_view s, unsigned long& v) {
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    return true;
}

}  // namespace

std::string gatewayFromRouteTable(std::string_view table) {
    constexpr unsigned long kRouteUp = 0x1;
    bool found = false;
    unsigned long bestMetric = 0, bestGateway = 0;
    bool header = true;
    for (auto line : splitLines(table)) {
        if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
            header = false;
            continue;
        }
        auto f = fields(line);
        // The mask in f[7] is read below. The empty last line that splitLines gives for text
        // ending in a line feed is dropped here too.
        if (f.size() < 8) continue;
        unsigned long dest, gw, flags, mask;
        if (!parseHex(f[1], dest) || !parseHex(f[2], gw) || !parseHex(f[3], flags) || !parseHex(f[7], mask)) continue;
        char* end = nullptr;
        std::string metricText(f[6]);
        unsigned long metric = std::strtoul(metricText.c_str(), &end, 10);
        // The whole field must be a number: strtoul would read "10x" as 10 and leave end at the x.
        if (*end != '\0') continue;
        if (dest != 0 || mask != 0 || gw == 0 || !(flags & kRouteUp)) continue;
        // Zero is a valid metric, so found, not bestMetric, tells whether there is a candidate. Of
        // equal metrics the first line wins.
        if (!found || metric < bestMetric) {
            found = true;
            bestMetric = metric;
            bestGateway = gw;
        }
    }
    // The lowest byte is the first number: the table's 0101A8C0 gives C0, A8, 01, 01, printed as
    // 192.168.1.1.
    if (!found) return {};
    // The address is stored in network order, printed as a host-order word.
    return std::to_string(bestGateway & 0xff) + "." + std::to_string((bestGateway >> 8) & 0xff) + "." +
           std::to_string((bestGateway >> 16) & 0xff) + "." + std::to_string((bestGateway >> 24) & 0xff) + "\n";
}

namespace {

// Splits a terse nmcli line at its unescaped colons, undoing "\:" and "\\".
std::vector<std::string> terseFields(std::string_view line) {
    // One empty field from the start keeps out.back() valid; a line with n unescaped colons gives
    // n + 1 fields, empty ones included.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            // The escaped character is taken literally, so "a\:b:c" gives "a:b" and "c". A lone
            // backslash at the line's end is kept.
            out.back().push_back(line[++i]);
        } else if (c == ':') {
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

// A hit counts only between spaces or the text's ends, so "WPA" is not found in "WPA2". The word
// must not be empty, or the search would not advance.
bool hasWord(std::string_view s, std::string_view w) {
    for (std::size_t i = 0; (i = s.find(w, i)) != std::string_view::npos; i += w.size()) {
        bool startOk = i == 0 || s[i - 1] == ' ';
        bool endOk = i + w.size() == s.size() || s[i + w.size()] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// NetworkManager's security words in the wording of the Windows report.
std::string authentication(std::string_view security) {
    bool enterprise = hasWord(security, "802.1X");
    const char* suffix = enterprise ? "-Enterprise" : "-Personal";
    // Newest scheme first, as a network may offer several: "WPA1 WPA2 802.1X" becomes
    // "WPA2-Enterprise".
    if (hasWord(security, "WPA3") || hasWord(security, "SAE")) return std::string("WPA3") + suffix;
    if (hasWord(security, "WPA2")) return std::string("WPA2") + suffix;
    if (hasWord(security, "WPA1") || hasWord(security, "WPA")) return std::string("WPA") + suffix;
    if (hasWord(security, "WEP")) return "WEP";
    if (hasWord(security, "OWE")) return "OWE";
    if (enterprise) return "802.1X";
    return "Open";
}

std::string cipher(std::string_view rsnFlags, std::string_view wpaFlags, const std::string& auth) {
    // The WPA flags count only when the RSN flags name no pairwise cipher. Group ciphers are
    // ignored: "pair_tkip pair_ccmp group_tkip" gives "TKIP/CCMP".
    for (auto flags : {rsnFlags, wpaFlags}) {
        std::string found;
        for (auto w : fields(flags)) {
            if (w.substr(0, 5) != "pair_") continue;
            std::string name(w.substr(5));
            for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!found.empty()) found += "/";
            found += name;
        }
        if (!found.empty()) return found;
    }
    if (auth == "WEP") return "WEP";
    if (auth == "Open") return "None";
    // With no pairwise flag the cipher is unknown; the caller then leaves out its line.
    return {};
}

}  // namespace

std::string reportFromNmcli(std::string_view terse) {
    std::string out;
    for (auto line : splitLines(terse)) {
        auto f = terseFields(line);
        // The count matches the six fields that the nmcli call asks for. Colons inside an SSID
        // arrive escaped and do not change it.
        if (f.size() != 6 || f[0] != "*") continue;
        std::string auth = authentication(f[2]);
        out += "SSID: " + f[1] + "\n";
        out += "Authentication: " + auth + "\n";
        std::string c = cipher(f[3], f[4], auth);
        if (!c.empty()) out += "Cipher: " + c + "\n";
        if (!f[5].empty()) out += "Signal: " + f[5] + "%\n";
    }
    return out;
}

}  // namespace nod
