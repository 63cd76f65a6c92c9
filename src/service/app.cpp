#include "service/app.h"

#include <memory>

#include "base/build_info.h"

namespace nod {

Router buildRoutes(const ServiceSettings& settings, const std::string& token, std::shared_ptr<const std::string> page,
                   Jobs jobs, Ending ending) {
    Router r;
    r.handle("/", pageHandler(std::move(page)));
    auto gate = std::make_shared<JobGate>();
    r.handle("/api/audit", protect(token, runJob(gate, std::move(jobs.audit), settings.jobDeadline)));
    r.handle("/api/speed", protect(token, runJob(gate, std::move(jobs.speed), settings.jobDeadline)));
    r.handle("/api/exit", protect(token, exitHandler(settings.exitDelay, std::move(ending))));
    return r;
}

Jobs programJobs(const Settings& settings) {
    return {
        [targets = settings.audit](const Ctx& ctx) { return auditJob(ctx, targets); },
        [speed = settings.speed](const Ctx& ctx) {
            // The process's one HTTPS client, made when first needed (TLS
            // set-up costs memory the audit alone does not need); its idle
            // connections outlive a test.
            static HttpClient client(speed.client);
            return speedJob(ctx, speed, client);
        },
    };
}

std::string localUrl(const std::string& address, unsigned short port) {
    return "http://" + address + ":" + std::to_string(port) + "/";
}

std::string bannerLine(const std::string& url) {
    return std::string("Tavrin Nodrella ") + kVersion + " - Interfaz local: " + url + "\n";
}

}  // namespace nod
