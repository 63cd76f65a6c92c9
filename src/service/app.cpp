#include "service/app.h"

#include <memory>

namespace nod {

Router buildRoutes(const Settings& settings, const std::string& token, const std::string& page,
                   Jobs jobs, std::function<void()> end) {
    Router r;
    r.handle("/", pageHandler(page));
    auto gate = std::make_shared<JobGate>();
    r.handle("/api/audit", protect(token, runJob(gate, std::move(jobs.audit), settings.jobDeadline)));
    r.handle("/api/speed", protect(token, runJob(gate, std::move(jobs.speed), settings.jobDeadline)));
    r.handle("/api/exit", protect(token, exitHandler(settings.exitDelay, std::move(end))));
    return r;
}

std::string localUrl(const std::string& address, unsigned short port) {
    return "http://" + address + ":" + std::to_string(port) + "/";
}

std::string bannerLine(const std::string& url) {
    return std::string("Tavrin Nodrella ") + kVersion + " - Interfaz local: " + url + "\n";
}

}  // namespace nod
