// A response of the HTTPS client (http_client.h): its status and version,
// and its body read within the caller's limit, over the transfer that
// carries it (transfer.h).
#include "speed/http_client.h"

#include <algorithm>

#include "speed/client_failure.h"
#include "speed/transfer.h"

namespace nod {

HttpResponse::HttpResponse() = default;
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

int HttpResponse::status() const {
    if (!t_) return 0;
    long code = 0;
    curl_easy_getinfo(t_->easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

int HttpResponse::httpVersion() const {
    if (!t_) return 0;
    long v = 0;
    curl_easy_getinfo(t_->easy, CURLINFO_HTTP_VERSION, &v);
    return v == CURL_HTTP_VERSION_2_0 ? 2 : 1;
}

// A call takes its bytes first from `early`, the body that came before anyone was reading, then
// drives the transfer. With a limit of 10 and 25 early bytes, 10 are handed over and 15 stay for
// the next call.
HttpResponse::Read HttpResponse::read(std::int64_t limit, std::string* into) {
    Read r;
    if (!t_) {
        r.err = clientError(ClientFailure::closed);
        return r;
    }
    auto& t = *t_;
    t.reading = true;
    t.limit = std::max<std::int64_t>(limit, 0);
    t.count = 0;
    t.sink = into;
    auto take = std::min<std::int64_t>(static_cast<std::int64_t>(t.early.size()), t.limit);
    if (into) into->append(t.early, 0, static_cast<std::size_t>(take));
    t.count = take;
    t.early.erase(0, static_cast<std::size_t>(take));
    if (t.paused && t.count < t.limit) {
        // `reading` and `sink` must be set by now: libcurl may deliver the held-back piece from
        // inside curl_easy_pause, and onWrite then counts it against this limit.
        t.paused = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    while (t.count < t.limit && !t.done) t.step();
    t.reading = false;
    r.count = t.count;
    // A full count reports no error, even if the body goes on; to learn how it ended, ask for more
    // than is expected.
    if (t.count < t.limit) r.err = t.outcome();
    return r;
}

void HttpResponse::close() { t_.reset(); }

}  // namespace nod
