// The diagnostics as the job runner runs them: a job takes a context that
// carries its deadline and returns a record to encode, or an error.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "audit/audit.h"
#include "base/context.h"
#include "base/error.h"
#include "records/records.h"
#include "speed/http_client.h"
#include "speed/speed.h"

namespace nod {

using Record = std::variant<Audit, Speed>;
std::string encodeRecord(const Record& r);

struct JobResult {
    Record record;
    Error err;
};
using Job = std::function<JobResult(const Ctx&)>;

// The two diagnostics: the audit, which never fails, and the speed test
// through the process's one HTTPS client.
JobResult auditJob(const Ctx& ctx, const AuditTargets& targets);
JobResult speedJob(const Ctx& ctx, const SpeedSettings& settings, HttpClient& client);

}  // namespace nod
