#include "service/browser.h"

namespace nod {

// The desktop's own opener (freedesktop.org).
BrowserCommand browserCommand(const std::string& url) { return {"xdg-open", {url}}; }

}  // namespace nod
