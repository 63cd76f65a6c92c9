// What Linux reports about the default route and Wi-Fi, rewritten in the
// wording of the Windows commands, so that the probes' pure steps and the
// audit's verdicts run unchanged on both systems.
#pragma once

#include <string>
#include <string_view>

namespace nod {

// The next hop of the IPv4 default route with the lowest metric and a
// non-zero next hop in /proc/net/route, one address and a line feed, or "".
std::string gatewayFromRouteTable(std::string_view procNetRoute);

// NetworkManager's terse list of Wi-Fi networks (fields IN-USE, SSID,
// SECURITY, RSN-FLAGS, WPA-FLAGS, SIGNAL) rewritten as a report of
// "Key: value" lines for the connected networks.
std::string reportFromNmcli(std::string_view terse);

}  // namespace nod
