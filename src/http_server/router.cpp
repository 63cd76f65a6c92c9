/*
 * Sends each request to the handler registered for its path, after redirecting paths that are not
 * in clean form. Router::handle fills a plain list that serve reads without a lock, so routes
 * belong before the first request. The handler a Router hands out points back to it, so the Router
 * must outlive it. guardHost wraps another handler and calls it only for accepted hosts.
 */
#include "http_server/router.h"

#include "base/ascii.h"

namespace nod {

// Each ".." removes the segment kept before it, and at the root it is dropped: "/a//b/../c/" keeps
// a and c and gives "/a/c/". The segments are views into `path`, copied only when joined.
std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    std::vector<std::string_view> segs;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        auto seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        // After the last segment j is path.size(), so this step ends the loop.
        i = j + 1;
    }
    std::string out;
    for (auto s : segs) {
        out.push_back('/');
        out.append(s);
    }
    // When no segment is left, as for "/a/..", the result is the root.
    if (out.empty()) return "/";
    if (path.back() == '/') out.push_back('/');
    return out;
}

void Router::handle(std::string pattern, Handler h) { routes_.emplace_back(std::move(pattern), std::move(h)); }

namespace {

// Looks at each input character once, so the "&" of an entity just written is not escaped again.
std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

void Router::serve(Response& res, const Request& req) const {
    std::string clean = cleanPath(req.path);
    // A clean path cleans to itself, so the redirect target is not redirected again.
    if (clean != req.path) {
        // A backslash is written %5C: some browsers read "/\\host" as
        // "//host", another site.
        std::string target;
        for (char c : clean) {
            if (c == '\\') target += "%5C";
            else target.push_back(c);
        }
        if (!req.query.empty()) {
            target.push_back('?');
            target += req.query;
        }
        res.set("Location", target);
        res.status = 301;
        // Other methods get the status and Location with an empty body.
        if (req.method == "GET" || req.method == "HEAD")
            reply(res, 301, "text/html; charset=utf-8",
                  "<a href=\"" + htmlEscape(target) + "\">Moved Permanently</a>.\n\n");
        return;
    }
    const Handler* root = nullptr;
    for (const auto& [pattern, h] : routes_) {
        if (pattern == req.path) {
            h(res, req);
            return;
        }
        // The catch-all is only remembered here, so an exact match registered after it still wins.
        if (pattern == "/") root = &h;
    }
    if (root) (*root)(res, req);
    else httpError(res, "404 page not found", 404);
}

Handler guardHost(unsigned short port, Handler next) {
    std::string p = std::to_string(port);
    auto allowed = [a = "127.0.0.1:" + p, b = "localhost:" + p](std::string_view host) {
        return host == a || equalsIgnoringAsciiCase(host, b);
    };
    return [allowed, next = std::move(next)](Response& res, const Request& req) {
        // HTTP/1.1 wants a request with two Host lines refused as malformed.
        int hosts = 0;
        // Request::header returns just the first match, so duplicates have to be counted over the
        // whole list.
        for (const auto& [name, value] : req.headers) hosts += equalsIgnoringAsciiCase(name, "Host");
        if (hosts > 1) {
            httpError(res, "Solicitud incorrecta", 400);
            return;
        }
        // An absolute-form target names the host as well: both must pass.
        if (allowed(req.header("Host")) && (!req.authority || allowed(*req.authority))) {
            next(res, req);
            return;
        }
        // A request without a Host header ends here too, since its empty text matches neither
        // allowed name.
        httpError(res, "Host no permitido", 403);
    };
}

}  // namespace nod
