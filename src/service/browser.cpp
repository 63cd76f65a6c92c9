/*
 * Opens the page through the platform's browserCommand, at once or after a delay. The delayed
 * thread is detached, so it holds its own copy of the URL, which may outlive the caller's.
 */
#include "service/browser.h"

#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/process.h"

namespace nod {

void openBrowser(const std::string& url) {
    auto cmd = browserCommand(url);
    if (!startDetached(cmd.program, cmd.args)) logf("Abre manualmente: " + url);
}

void showPageLater(const std::string& url, std::chrono::milliseconds delay) {
    try {
        std::thread([url, delay] {
            std::this_thread::sleep_for(delay);
            openBrowser(url);
        }).detach();
    } catch (const std::system_error&) {
        logf("Abre manualmente: " + url);
    }
}

}  // namespace nod
