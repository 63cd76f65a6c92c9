// The audit's system probes. Each is a platform operation that gathers raw
// text or values, and a pure step, callable on recorded output, that turns
// them into the probe's result. No probe reports an error: whatever goes
// wrong ends in an empty result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace nod {

// ---- Pure steps ----------------------------------------------------------

inline constexpr std::size_t kCommandOutputLimit = 20000;
inline constexpr std::size_t kWifiValueLimit = 90;

// An interface as the system enumerates it, with its address texts
// ("IP" or "IP/prefix"); `addrsListed` is false when its addresses could
// not be listed.
struct InterfaceDesc {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<std::string> addrs;
    bool addrsListed = true;
};
// "name: addr, addr" for each interface with a usable address; no list when
// there is none.
std::optional<std::vector<std::string>> interfaceEntries(const std::vector<InterfaceDesc>& ifaces);

// The gateway command's output reduced to one canonical address, or "".
std::string gatewayFromOutput(std::string_view output);
// The next hop of the IPv4 default route with the lowest metric and a
// non-zero next hop in /proc/net/route, one address and a line feed, or "".
std::string gatewayFromRouteTable(std::string_view procNetRoute);

// The Wi-Fi report ("Key: value" lines) reduced to its summary.
std::string wifiSummaryFromReport(std::string_view report);
// NetworkManager's terse list of Wi-Fi networks (fields IN-USE, SSID,
// SECURITY, RSN-FLAGS, WPA-FLAGS, SIGNAL) rewritten as a report of
// "Key: value" lines for the connected networks.
std::string reportFromNmcli(std::string_view terse);

// "host:port", or "[host]:port" when the host contains a colon.
std::string probeAddress(std::string_view host, std::int64_t port);

// Program lookup on Windows: the name as given when it has an extension,
// then with each of PATHEXT's extensions, through the current directory and
// then each directory of PATH. The program is never taken from the current
// directory: a file found there that is not the very file found on PATH,
// or a PATH that yields nothing, makes the lookup fail (empty text).
struct WindowsLookup {
    std::string path;     // %PATH%, ';'-separated
    std::string pathExt;  // %PATHEXT%; empty means ".COM;.EXE;.BAT;.CMD"
    std::function<bool(const std::string&)> isFile;
    std::function<bool(const std::string&, const std::string&)> sameFile;
};
std::string lookPathWindows(const std::string& name, const WindowsLookup& env);

// ---- Commands of the Windows build ---------------------------------------

struct CommandLine {
    std::string program;
    std::vector<std::string> args;
};
extern const CommandLine kWindowsGatewayCommand;
extern const CommandLine kWindowsWifiCommand;
extern const CommandLine kNmcliWifiCommand;

// ---- Probes ----------------------------------------------------------------

// Runs a program under a 4 s deadline derived from ctx; its joined output,
// cut to 20000 bytes, or "" on any failure.
std::string runCmd(const Ctx& ctx, const std::string& program, const std::vector<std::string>& args);
std::optional<std::vector<std::string>> localInterfaces();
std::string gateway(const Ctx& ctx);
std::string wifiSummary(const Ctx& ctx);
bool tcpProbe(const Ctx& ctx, const std::string& host, std::int64_t port,
              std::chrono::milliseconds timeout);

}  // namespace nod
