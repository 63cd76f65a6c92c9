/*
 * Gives both diagnostics the one shape the job runner expects, a record with an error, and encodes
 * whichever record type the variant holds.
 */
#include "service/jobs.h"

namespace nod {

std::string encodeRecord(const Record& r) {
    return std::visit([](const auto& rec) { return toJson(rec); }, r);
}

JobResult auditJob(const Ctx& ctx, const AuditTargets& targets) { return {audit(ctx, targets, systemProbes()), {}}; }

JobResult speedJob(const Ctx& ctx, const SpeedSettings& settings, HttpClient& client) {
    auto r = speed(ctx, settings, systemSpeedDeps(client));
    return {r.record, r.err};
}

}  // namespace nod
