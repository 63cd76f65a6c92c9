// Routing: exact API paths, the catch-all "/", and the redirect of paths
// that are not in clean form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_server/http.h"

namespace nod {

// The clean form of a request path: rooted, no repeated slashes, no "." or
// ".." segments; a trailing slash is kept.
std::string cleanPath(std::string_view path);

class Router {
public:
    // "/" is the catch-all; every other pattern matches its exact path only.
    void handle(std::string pattern, Handler h);
    void serve(Response& res, const Request& req) const;
    Handler handler() const {
        return [this](Response& res, const Request& req) { serve(res, req); };
    }

private:
    std::vector<std::pair<std::string, Handler>> routes_;
};

// Admits only requests whose Host is "127.0.0.1:PORT" or "localhost:PORT"
// (any letter case) with the bound port, and whose absolute-form target,
// when it has one, names the same: a page of another site that reaches us
// through a rebound name carries its own name there, and must not read the
// page with its token. Everything else gets 403 "Host no permitido", and a
// request with two Host lines 400 "Solicitud incorrecta".
Handler guardHost(unsigned short port, Handler next);

}  // namespace nod
