// The shape of a diagnostic job, as the job runner runs it.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "base/context.h"
#include "base/error.h"
#include "records/records.h"

namespace nod {

using Record = std::variant<Audit, Speed>;
std::string encodeRecord(const Record& r);

struct JobResult {
    Record record;
    Error err;
};
// A diagnostic: runs under a context that carries its deadline.
using Job = std::function<JobResult(const Ctx&)>;

}  // namespace nod
