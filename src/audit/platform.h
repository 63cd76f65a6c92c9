// The operating-system operations under the audit's probes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "audit/probes.h"
#include "base/context.h"

namespace nod::platform {

// The system's interfaces in its order, each with its address texts.
std::vector<InterfaceDesc> enumerateInterfaces();
// The kernel's IPv4 routing table as text; "" when it cannot be read.
std::string routeTable();
// One TCP connection to "host:port" or "[host]:port", abandoned at the
// time-out, the context's deadline or its cancellation; closed at once.
bool tcpConnect(const Ctx& ctx, const std::string& address, std::chrono::milliseconds timeout);
// The system's resolver; the number of addresses found, 0 on any failure.
// Returns when the context ends even if the lookup itself goes on.
std::size_t resolveHost(const Ctx& ctx, const std::string& host);

}  // namespace nod::platform
