// The HTTPS speed test.
#pragma once

#include "base/settings.h"
#include "records/job.h"

namespace nod {

JobResult speedJob(const Ctx& ctx, const Settings& settings);

}  // namespace nod
