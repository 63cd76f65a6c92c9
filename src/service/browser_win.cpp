#include "service/browser.h"

namespace nod {

// url.dll's handler opens the URL with the default browser.
BrowserCommand browserCommand(const std::string& url) { return {"rundll32", {"url.dll,FileProtocolHandler", url}}; }

}  // namespace nod
