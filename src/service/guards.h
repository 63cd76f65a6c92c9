// The guards in front of the API: the method, the session token and the
// declared body length.
#pragma once

#include <string>
#include <string_view>

#include "http_server/http.h"

namespace nod {

// Compares two tokens in a time that does not depend on where they differ.
bool sameToken(std::string_view a, std::string_view b);
// POST only (405), the session token in X-Nodrella-Token (403), a declared
// body of at most 1024 bytes and none of undeclared length (413); then
// Cache-Control: no-store and `next`.
Handler protect(std::string token, Handler next);

}  // namespace nod
