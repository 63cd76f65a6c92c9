// Asks the operating system to show the local page in the default browser.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace nod {

struct BrowserCommand {
    std::string program;
    std::vector<std::string> args;
};
// The system's command that opens a URL in the default browser
// (browser_linux.cpp, browser_win.cpp).
BrowserCommand browserCommand(const std::string& url);

// Starts the browser and does not wait; logs "Abre manualmente: URL" when
// it cannot be started.
void openBrowser(const std::string& url);

// The browser task: on a thread of its own, waits `delay`, then calls
// openBrowser. Logs "Abre manualmente: URL" at once when no thread can be
// started.
void showPageLater(const std::string& url, std::chrono::milliseconds delay);

}  // namespace nod
