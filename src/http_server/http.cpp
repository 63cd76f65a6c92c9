/*
 * Breaks a request target into its parts, looks up and replaces headers, and fills in replies. The
 * three reply helpers store status, type and body in the Response they are given, and nothing is
 * sent from here. Header names compare without regard to ASCII case, on requests and replies
 * alike.
 */
#include "http_server/http.h"

#include <algorithm>

#include "base/ascii.h"

namespace nod {

// The view points into this request's own header list, so it is valid only while that list is
// unchanged. A header sent with an empty value looks the same as a missing one.
std::string_view Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoringAsciiCase(k, name)) return v;
    return {};
}

void Response::set(std::string_view name, std::string_view value) {
    auto it = std::find_if(headers_.begin(), headers_.end(),
                           [&](const auto& h) { return equalsIgnoringAsciiCase(h.first, name); });
    if (it == headers_.end()) {
        headers_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // Assigning in place keeps the header's position, and its name keeps the letter case of the
    // first setting.
    it->second.assign(value);
    headers_.erase(std::remove_if(std::next(it), headers_.end(),
                                  [&](const auto& h) { return equalsIgnoringAsciiCase(h.first, name); }),
                   headers_.end());
}

Target parseTarget(std::string_view target) {
    Target out;
    std::string_view rest = target;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() && equalsIgnoringAsciiCase(target.substr(0, scheme.size()), scheme)) {
            auto afterScheme = target.substr(scheme.size());
            auto end = afterScheme.find_first_of("/?");
            out.authority = std::string(afterScheme.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : afterScheme.substr(end);
            break;
        }
    }
    auto q = rest.find('?');
    std::string_view path = rest.substr(0, q);
    // An absolute-form target without a path stands for "/".
    out.path.assign(path.empty() && out.authority ? std::string_view("/") : path);
    // The split is at the first "?", so "/a?b?c" has the query "b?c".
    out.query.assign(q == std::string_view::npos ? std::string_view() : rest.substr(q + 1));
    return out;
}

void reply(Response& res, int status, std::string_view contentType, std::string body) {
    res.set("Content-Type", contentType);
    res.status = status;
    res.write(std::move(body));
}

void replyStatic(Response& res, int status, std::string_view contentType, std::string_view body) {
    res.set("Content-Type", contentType);
    res.status = status;
    res.writeStatic(body);
}

// The message is copied, so a temporary will do.
void httpError(Response& res, std::string_view message, int status) {
    std::string body(message);
    body.push_back('\n');
    reply(res, status, "text/plain; charset=utf-8", std::move(body));
    res.set("X-Content-Type-Options", "nosniff");
}

}  // namespace nod
