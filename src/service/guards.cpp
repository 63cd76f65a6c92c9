#include "service/guards.h"

namespace nod {

bool sameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Handler protect(std::string token, Handler next) {
    return [token = std::move(token), next = std::move(next)](Response& res, const Request& req) {
        if (req.method != "POST") {
            httpError(res, "Metodo no permitido", 405);
            return;
        }
        if (!sameToken(req.header("X-Nodrella-Token"), token)) {
            httpError(res, "Sesion no autorizada", 403);
            return;
        }
        // A body of undeclared length could be of any size: it is refused
        // as a declared one over the limit is (neither is ever read).
        if (req.undeclaredBody || (req.contentLength && *req.contentLength > 1024)) {
            httpError(res, "Solicitud demasiado grande", 413);
            return;
        }
        res.set("Cache-Control", "no-store");
        next(res, req);
    };
}

}  // namespace nod
