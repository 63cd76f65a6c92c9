// The page: the embedded asset made ready once at start, with the session
// token in it, and the route that serves it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http_server/http.h"

namespace nod {

// The asset with every "__SESSION_TOKEN__" replaced by the token.
std::string preparePage(std::string_view asset, std::string_view token);
// The prepared page, shared read-only by every request; written as it is.
Handler pageHandler(std::shared_ptr<const std::string> page);

}  // namespace nod
