#include "service/browser.h"

#include "base/log.h"
#include "base/process.h"

namespace nod {

void openBrowser(const std::string& url) {
    auto cmd = browserCommand(url);
    if (!startDetached(cmd.program, cmd.args)) logf("Abre manualmente: " + url);
}

}  // namespace nod
