/*
 * Joins a host and a port into one text and splits it again. The brackets keep an IPv6 host's own
 * colons apart from the one before the port. The split writes its outputs only once the whole text
 * has passed.
 */
#include "audit/address.h"

#include <charconv>

namespace nod {

std::string probeAddress(std::string_view host, std::int64_t port) {
    std::string out;
    bool v6 = host.find(':') != std::string_view::npos;
    if (v6) out.push_back('[');
    out.append(host);
    if (v6) out.push_back(']');
    out.push_back(':');
    out += std::to_string(port);
    return out;
}

bool splitProbeAddress(std::string_view address, std::string& host, std::uint16_t& port) {
    std::string_view h, p;
    if (!address.empty() && address.front() == '[') {
        auto close = address.find("]:");
        if (close == std::string_view::npos) return false;
        // For "[::1]:443" `close` is 4, which gives "::1" and "443".
        h = address.substr(1, close - 1);
        p = address.substr(close + 2);
    } else {
        auto colon = address.rfind(':');
        if (colon == std::string_view::npos) return false;
        h = address.substr(0, colon);
        p = address.substr(colon + 1);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    // The number must fill the whole remainder: "", "80x" and "65536" are refused.
    if (p.empty() || ec != std::errc() || end != p.data() + p.size() || value > 65535) return false;
    host.assign(h);
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace nod
