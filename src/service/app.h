// The program's parts put together: its settings, the route table in its
// order of registration, the local URL and the banner.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audit/audit.h"
#include "service/exit_route.h"
#include "service/guards.h"
#include "service/job_runner.h"
#include "service/page.h"
#include "http_server/router.h"
#include "speed/speed.h"

namespace nod {

// The page embedded at build time.
std::string_view uiHtml();

// The local service's own timings.
struct ServiceSettings {
    std::chrono::milliseconds browserDelay{350};
    std::chrono::milliseconds exitDelay{250};
    std::chrono::milliseconds jobDeadline{65000};
};

// Everything the program runs with; the defaults are the build's
// constants, and tests construct other values.
struct Settings {
    ServiceSettings service;
    AuditTargets audit;
    SpeedSettings speed;
};

struct Jobs {
    Job audit;
    Job speed;
};

// `ending` is how the exit route ends the process.
Router buildRoutes(const ServiceSettings& settings, const std::string& token, std::shared_ptr<const std::string> page,
                   Jobs jobs, Ending ending);
// The two diagnostics of the program, the HTTPS client made on first use.
Jobs programJobs(const Settings& settings);

// "http://127.0.0.1:PORT/".
std::string localUrl(const std::string& address, unsigned short port);
std::string bannerLine(const std::string& url);

}  // namespace nod
