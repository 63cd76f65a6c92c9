#include "service/browser.h"

#include "base/log.h"
#include "base/process.h"
#include "base/system.h"

namespace nod {

BrowserCommand browserCommand(const std::string& system, const std::string& url) {
    if (system == "windows") return {"rundll32", {"url.dll,FileProtocolHandler", url}};
    return {"xdg-open", {url}};
}

void openBrowser(const std::string& url) {
    auto cmd = browserCommand(buildSystem(), url);
    if (!startDetached(cmd.program, cmd.args)) logf("Abre manualmente: " + url);
}

}  // namespace nod
