/*
 * Puts the session token into the page once, then serves that one shared string at "/".
 */
#include "service/page.h"

namespace nod {

std::string preparePage(std::string_view asset, std::string_view token) {
    static constexpr std::string_view placeholder = "__SESSION_TOKEN__";
    std::string out;
    out.reserve(asset.size() + 64);
    std::size_t i = 0;
    for (;;) {
        auto j = asset.find(placeholder, i);
        if (j == std::string_view::npos) break;
        out.append(asset.substr(i, j - i));
        out.append(token);
        // Resumes past the placeholder in the asset, so a placeholder inside the token is not
        // expanded again: in "a__SESSION_TOKEN__b", j is 1 and i becomes 18.
        i = j + placeholder.size();
    }
    // Without a placeholder i is still 0, and the whole asset is copied.
    out.append(asset.substr(i));
    return out;
}

namespace {
constexpr std::string_view kHtml = "text/html; charset=utf-8";
}  // namespace

Handler pageHandler(std::shared_ptr<const std::string> page) {
    return [page = std::move(page)](Response& res, const Request& req) {
        if (req.path != "/") {
            httpError(res, "404 page not found", 404);
            return;
        }
        // The page carries the session token, so no cache may keep it.
        res.set("Cache-Control", "no-store");
        res.set("Content-Type", kHtml);
        res.set("X-Frame-Options", "DENY");
        res.set("Content-Security-Policy",
                "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
                "'unsafe-inline'; connect-src 'self'; img-src 'self' data:; frame-ancestors "
                "'none'");
        replyStatic(res, 200, kHtml, *page);
    };
}

}  // namespace nod
