// The "host:port" text of a probe's TCP connection, an IPv6 host in square
// brackets, both ways.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nod {

// "host:port", or "[host]:port" when the host contains a colon.
std::string probeAddress(std::string_view host, std::int64_t port);
// The host and the port (0-65535) of such a text; false when it is not one.
bool splitProbeAddress(std::string_view address, std::string& host, std::uint16_t& port);

}  // namespace nod
