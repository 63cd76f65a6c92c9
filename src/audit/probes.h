// The audit's system probes. Each is a platform operation that gathers raw
// text or values, and a pure step, callable on recorded output, that turns
// them into the probe's result. No probe reports an error: whatever goes
// wrong ends in an empty result.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/address.h"
#include "audit/command.h"
#include "audit/interface_desc.h"
#include "base/context.h"

namespace nod {

// ---- Pure steps ----------------------------------------------------------

inline constexpr std::size_t kWifiValueLimit = 90;

// "name: addr, addr" for each interface with a usable address; no list when
// there is none.
std::optional<std::vector<std::string>> interfaceEntries(const std::vector<InterfaceDesc>& ifaces);

// The gateway command's output reduced to one canonical address, or "";
// PowerShell's progress records (CLIXML) in it are passed over.
std::string gatewayFromOutput(std::string_view output);

// The Wi-Fi report ("Key: value" lines) reduced to its summary.
std::string wifiSummaryFromReport(std::string_view report);

// ---- Probes ----------------------------------------------------------------

std::optional<std::vector<std::string>> localInterfaces();
std::string gateway(const Ctx& ctx);
std::string wifiSummary(const Ctx& ctx);
bool tcpProbe(const Ctx& ctx, const std::string& host, std::int64_t port, std::chrono::milliseconds timeout);
// The number of addresses the system's resolver finds for the name, 0 on
// any failure; returns when the context ends.
std::size_t resolveHost(const Ctx& ctx, const std::string& host);

}  // namespace nod
