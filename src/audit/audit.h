// The local network audit.
#pragma once

#include "base/settings.h"
#include "records/job.h"

namespace nod {

JobResult auditJob(const Ctx& ctx, const Settings& settings);

}  // namespace nod
