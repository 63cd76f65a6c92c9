// The operating-system operations under the audit's probes, in files per
// system (platform_posix.cpp and platform_linux.cpp, platform_win.cpp).
// Each gathers raw text or values; the pure steps of probes.h turn them
// into results.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "audit/interface_desc.h"
#include "base/context.h"

namespace nod::platform {

// The system's interfaces in its order, each with its address texts.
std::vector<InterfaceDesc> enumerateInterfaces();
// The default gateway as the system reports it, as the text that the
// Windows route query prints (one address and a line end), or "".
std::string gatewayReport(const Ctx& ctx);
// The wireless interfaces' state as "Key: value" lines in the wording of
// Windows' netsh report, or "".
std::string wifiReport(const Ctx& ctx);
// One TCP connection to "host:port" or "[host]:port", abandoned at the
// time-out, the context's deadline or its cancellation; closed at once.
bool tcpConnect(const Ctx& ctx, const std::string& address, std::chrono::milliseconds timeout);
// The number of addresses the system's resolver finds for the name, 0 on
// any failure. Blocks until the resolver answers.
std::size_t countAddresses(const std::string& host);

}  // namespace nod::platform
