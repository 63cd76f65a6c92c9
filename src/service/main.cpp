// Tavrin Nodrella: serves the private diagnostic page on 127.0.0.1 and asks
// the default browser to show it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/memory.h"
#include "base/random.h"
#include "base/startup.h"
#include "service/app.h"
#include "service/browser.h"
#include "service/instance.h"
#include "http_server/server.h"

namespace {

[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void writeBanner(const std::string& url) {
    const std::string banner = nod::bannerLine(url);
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    nod::prepareProcess();
    nod::boundAllocator();

    // One copy per user: a copy already running shows its page again, and
    // this one ends with its address as the banner.
    nod::InstanceStart instance = nod::claimOrHandOver(nod::instanceChannelName());
    if (!instance.holderUrl.empty()) {
        writeBanner(instance.holderUrl);
        endProcess(0);
    }

    // The holder's answers to later starts; they stop first thing when
    // this copy begins to end, so that no start is sent to a copy that is
    // going.
    nod::HandOvers handOvers;
    const nod::Settings settings;
    std::string token;
    if (auto err = nod::makeSessionToken(token)) {
        std::fprintf(stderr, "Tavrin Nodrella: no se pudo generar la clave de sesión: %s\n", err.message().c_str());
        return 2;
    }
    auto page = std::make_shared<const std::string>(nod::preparePage(nod::uiHtml(), token));
    nod::Router router = nod::buildRoutes(settings.service, token, std::move(page), nod::programJobs(settings),
                                          {[&handOvers] { handOvers.stop(); }, [] { endProcess(0); }});

    nod::HttpServer server;
    if (auto err = server.listen("127.0.0.1", 0)) {
        nod::logf("No se puede abrir la interfaz local: " + err.message());
        endProcess(1);
    }
    const std::string url = nod::localUrl(server.address(), server.port());
    writeBanner(url);

    auto showPage = [url, delay = settings.service.browserDelay] { nod::showPageLater(url, delay); };
    showPage();
    // With its listener open, the copy answers later starts on its channel.
    if (instance.channel.valid()) handOvers.start(std::move(instance.channel), url, showPage);

    auto err = server.serve(nod::guardHost(server.port(), router.handler()));
    handOvers.stop();
    if (err) nod::logf(err.message());
    endProcess(0);
}
