// The local network audit: probes in a fixed order, verdicts, notices.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/build_info.h"
#include "base/context.h"
#include "records/records.h"

namespace nod {

// What the audit looks up and connects to. The texts of the TCP check name
// the program's own target, 1.1.1.1:443, whatever `reachHost` and
// `reachPort` hold: tests point them elsewhere, and the texts stay as the
// user reads them. The DNS texts name `serviceHost` as it is.
struct AuditTargets {
    std::string serviceHost = kServiceHost;
    std::string reachHost = "1.1.1.1";
    std::int64_t reachPort = 443;
};

// The operations the audit uses; the system's own by default, others in
// tests.
struct AuditProbes {
    std::function<std::optional<std::vector<std::string>>()> interfaces;
    std::function<std::string(const Ctx&)> gateway;
    std::function<std::string(const Ctx&)> wifi;
    // Number of addresses the name resolves to under the context.
    std::function<std::size_t(const Ctx&, const std::string&)> resolve;
    std::function<bool(const Ctx&, const std::string&, std::int64_t, std::chrono::milliseconds)> tcp;
    std::function<Clock::time_point()> monotonic;
};
AuditProbes systemProbes();

Audit audit(const Ctx& ctx, const AuditTargets& targets, const AuditProbes& probes);

// Whole milliseconds of a duration, the remainder dropped.
long long wholeMillis(Clock::duration d);
// The Wi-Fi security that the summary declares.
enum class WifiVerdict {
    oldMethod,  // WEP, or WPA without WPA2 or WPA3
    declared,   // WPA2 or WPA3
    unknown,    // anything else, an empty summary included
};
WifiVerdict wifiVerdict(const std::string& summary);

}  // namespace nod
