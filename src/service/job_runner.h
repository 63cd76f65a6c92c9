// The single-run job runner: one diagnostic at a time across the audit and
// the speed routes, each with its deadline.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "http_server/http.h"
#include "service/jobs.h"

namespace nod {

// The one lock and `busy` flag shared by the two diagnostics.
struct JobGate {
    std::mutex mu;
    bool busy = false;
};

// Admits the request only when no job runs (else 429), runs `job` under a
// deadline derived from the request's own cancellation, and replies with
// its record as JSON, or 502 with its error.
Handler runJob(std::shared_ptr<JobGate> gate, Job job, std::chrono::milliseconds deadline);

}  // namespace nod
