#include "speed/redirect.h"

#include <curl/curl.h>

#include <memory>

#include "speed/client_failure.h"

namespace nod {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed URL, if it has it.
bool get(CURLU* u, CURLUPart part, std::string* out = nullptr) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK) return false;
    if (out) *out = text;
    curl_free(text);
    return true;
}

}  // namespace

RedirectTarget redirectTarget(std::string_view current, std::string_view location, long followed, long maxRedirects) {
    RedirectTarget out;
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    const std::string base(current), next(location);
    // Any scheme is read here (the library built for Windows knows only
    // HTTP's): the client judges it, the same on every system.
    // A relative Location is not checked as a whole when it is joined
    // (a scheme-relative "//%7f..." gives a host that no request could
    // name), so the joined URL is read again on its own, as the next
    // request will read it.
    std::string scheme;
    std::unique_ptr<CURLU, UrlDeleter> joined(curl_url());
    if (!u || !joined || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, next.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        !get(u.get(), CURLUPART_URL, &out.url) ||
        curl_url_set(joined.get(), CURLUPART_URL, out.url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        !get(joined.get(), CURLUPART_SCHEME, &scheme)) {
        out.url.clear();
        out.err = clientError(ClientFailure::redirect);
        return out;
    }
    if (followed >= maxRedirects) out.err = clientError(ClientFailure::redirects);
    else if (scheme == "http") out.err = clientError(ClientFailure::plainRedirect);
    else if (scheme != "https") out.err = clientError(ClientFailure::schemeRedirect);
    else if (get(joined.get(), CURLUPART_USER) || get(joined.get(), CURLUPART_PASSWORD) ||
             get(joined.get(), CURLUPART_OPTIONS))
        out.err = clientError(ClientFailure::credentialsRedirect);
    if (out.err) out.url.clear();
    return out;
}

}  // namespace nod
