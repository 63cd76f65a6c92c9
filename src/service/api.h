// The page route, the guards in front of the API, the single-run job
// runner and the exit route.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "service/jobs.h"
#include "service/http.h"

namespace nod {

// The one lock and `busy` flag shared by the two diagnostics.
struct JobGate {
    std::mutex mu;
    bool busy = false;
};

// The asset with every "__SESSION_TOKEN__" replaced by the token.
std::string preparePage(std::string_view asset, std::string_view token);
// The prepared page, shared read-only by every request; written as it is.
Handler pageHandler(std::shared_ptr<const std::string> page);

bool sameToken(std::string_view a, std::string_view b);
Handler protect(std::string token, Handler next);
Handler runJob(std::shared_ptr<JobGate> gate, Job job, std::chrono::milliseconds deadline);
// Replies {"ok":true}, then calls `end` from a task of its own after `delay`.
Handler exitHandler(std::chrono::milliseconds delay, std::function<void()> end);

}  // namespace nod
