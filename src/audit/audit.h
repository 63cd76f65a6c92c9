// The local network audit: probes in a fixed order, verdicts, notices.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "records/job.h"

namespace nod {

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

Audit audit(const Ctx& ctx, const Settings& settings, const AuditProbes& probes);
JobResult auditJob(const Ctx& ctx, const Settings& settings);

// Whole milliseconds of a duration, the remainder dropped.
long long wholeMillis(Clock::duration d);
// 11 (old method), 12 (WPA2/WPA3 declared) or 13 (anything else).
int wifiVerdictRow(const std::string& summary);

}  // namespace nod
