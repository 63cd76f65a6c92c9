/*
 * Header lookup and the reply helpers that handlers build on. Names match without regard to ASCII
 * case in requests and responses alike. reply hands over an owned body and replyStatic passes on a
 * view, while httpError builds a plain text body and goes through reply.
 */
#include "service/http.h"

#include <algorithm>

namespace nod {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool headerNameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (headerNameEquals(k, name)) return v;
    // An absent header and one with an empty value look the same to the caller.
    return {};
}

void Response::set(std::string_view name, std::string_view value) {
    auto it = std::find_if(headers_.begin(), headers_.end(),
                           [&](const auto& h) { return headerNameEquals(h.first, name); });
    if (it == headers_.end()) {
        headers_.emplace_back(std::string(name), std::string(value));
        return;
    }
    // Overwrites the first match in place, keeping its position, then drops later entries of the
    // same name, so one value remains.
    it->second.assign(value);
    headers_.erase(std::remove_if(std::next(it), headers_.end(),
                                  [&](const auto& h) { return headerNameEquals(h.first, name); }),
                   headers_.end());
}

void Response::del(std::string_view name) {
    headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                  [&](const auto& h) { return headerNameEquals(h.first, name); }),
                   headers_.end());
}

std::string_view Response::get(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (headerNameEquals(k, name)) return v;
    return {};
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

void httpError(Response& res, std::string_view message, int status) {
    // A length set earlier would describe another body than the error text written here.
    res.del("Content-Length");
    std::string body(message);
    body.push_back('\n');
    reply(res, status, "text/plain; charset=utf-8", std::move(body));
    res.set("X-Content-Type-Options", "nosniff");
}

}  // namespace nod
