// IP address texts: parsing by strict rules, classification, canonical form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nod {

struct IpAddr {
    bool v4 = false;                   // also true for an IPv4-mapped IPv6 address
    std::array<std::uint8_t, 16> b{};  // IPv4 in b[0..3]

    bool isLoopback() const;
    bool isLinkLocalUnicast() const;
    // 10/8, 172.16/12, 192.168/16, fc00::/7.
    bool isPrivate() const;
    // Dotted decimal for IPv4; RFC 5952 for IPv6.
    std::string text() const;
};

// IPv4: four decimal numbers 0-255 without leading zeros. IPv6: any standard
// form, a dotted IPv4 tail included; a zone suffix is refused.
std::optional<IpAddr> parseIp(std::string_view s);

}  // namespace nod
