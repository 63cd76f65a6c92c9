// Tavrin Nodrella: serves the private diagnostic page on 127.0.0.1 and asks
// the default browser to show it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audit/audit.h"
#include "base/log.h"
#include "base/random.h"
#include "base/settings.h"
#include "service/app.h"
#include "service/browser.h"
#include "service/server.h"
#include "speed/speed.h"

namespace {

[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main() {
    // Writes to a closed standard output or connection must not end us.
    std::signal(SIGPIPE, SIG_IGN);

    const nod::Settings settings;
    std::string token;
    if (auto err = nod::makeSessionToken(token)) {
        std::fprintf(stderr, "Tavrin Nodrella: no se pudo generar la clave de sesión: %s\n",
                     err.message().c_str());
        return 2;
    }
    static const std::string page = nod::preparePage(nod::uiHtml(), token);

    nod::Jobs jobs{
        [settings](const nod::Ctx& ctx) { return nod::auditJob(ctx, settings); },
        [settings](const nod::Ctx& ctx) {
            // The process's one HTTPS client, made when first needed (TLS
            // set-up costs memory the audit alone does not need); its idle
            // connections outlive a test.
            static nod::HttpClient client(nod::clientConfig(settings));
            return nod::speedJob(ctx, settings, client);
        },
    };
    nod::Router router =
        nod::buildRoutes(settings, token, page, std::move(jobs), [] { endProcess(0); });

    nod::HttpServer server;
    if (auto err = server.listen("127.0.0.1", 0); !err.empty()) {
        nod::logf("No se puede abrir la interfaz local: " + err);
        endProcess(1);
    }
    const std::string url = nod::localUrl(server.address(), server.port());
    const std::string banner = nod::bannerLine(url);
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);

    try {
        std::thread([url, delay = settings.browserDelay] {
            std::this_thread::sleep_for(delay);
            nod::openBrowser(url);
        }).detach();
    } catch (const std::system_error&) {
        nod::logf("Abre manualmente: " + url);
    }

    auto err = server.serve(nod::guardHost(server.port(), router.handler()));
    if (!err.empty()) nod::logf(err);
    endProcess(0);
}
