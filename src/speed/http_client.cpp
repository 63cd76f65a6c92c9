#include "speed/http_client.h"

#include <curl/curl.h>

#include "base/build_info.h"
#include "speed/client_failure.h"
#include "speed/connecting_sockets.h"
#include "speed/connection_pool.h"
#include "speed/http_tls.h"
#include "speed/redirect.h"
#include "speed/transfer.h"

namespace nod {

struct HttpClient::Impl {
    ClientConfig config;
    std::shared_ptr<ConnectionPool> pool;

    explicit Impl(ClientConfig c) : config(std::move(c)), pool(std::make_shared<ConnectionPool>(config.limits.idle)) {}

    // One hop of a request, redirects not followed; `deadline` is the end
    // of the whole-request limit.
    RequestResult send(const Ctx& ctx, const std::string& method, const std::string& url, const std::string* body,
                       Clock::time_point deadline);
    // The options of one hop's transfer.
    void setUp(HttpResponse::Transfer& t, const std::string& method, const std::string& url,
               std::chrono::milliseconds left) const;
};

HttpClient::HttpClient(ClientConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

HttpClient::~HttpClient() = default;

long HttpClient::capWaits() const { return impl_->pool->capWaits; }

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// How long after the whole-request limit libcurl's own timer ends a
// request that the client has not ended already.
constexpr std::chrono::milliseconds kLibcurlBackstop{1000};

// What is read of a redirect's own body, so that its connection can be
// used again.
constexpr std::int64_t kRedirectBodyLimit = 64 * 1024;

}  // namespace

RequestResult HttpClient::request(const Ctx& ctx, const std::string& method, const std::string& url,
                                  const std::string* body) {
    RequestResult out;
    // A request that cannot be built is not sent.
    {
        CURLU* u = curl_url();
        CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
        curl_url_cleanup(u);
        if (rc != CURLUE_OK) {
            out.err = clientError(ClientFailure::address);
            return out;
        }
    }
    if (ctx->done()) {
        out.err = contextError(ctx);
        return out;
    }
    // Redirects are followed here: 301, 302, 307 and 308 keep the method
    // and the body, 303 turns into a GET without them; the whole-request
    // limit spans every hop. A target is judged before anything is sent
    // to it (redirect.h): only https without a user part is followed, so
    // that every peer is verified and no credentials go out.
    const auto& limits = impl_->config.limits;
    const auto deadline = Clock::now() + limits.whole;
    std::string target = url, verb = method;
    const std::string* payload = body;
    for (long redirects = 0;; ++redirects) {
        out = impl_->send(ctx, verb, target, payload, deadline);
        if (out.err) return out;
        int status = out.response.status();
        auto location = out.response.t_->location();
        if (!isRedirect(status) || !location) return out;
        auto next = redirectTarget(out.response.t_->url(), *location, redirects, limits.maxRedirects);
        if (next.err) {
            out.response.close();
            out.err = std::move(next.err);
            return out;
        }
        out.response.read(kRedirectBodyLimit);
        out.response.close();
        if (status == 303) {
            verb = "GET";
            payload = nullptr;
        }
        target = std::move(next.url);
    }
}

void HttpClient::Impl::setUp(HttpResponse::Transfer& t, const std::string& method, const std::string& url,
                             std::chrono::milliseconds left) const {
    using T = HttpResponse::Transfer;
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_SHARE, t.shared->share);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Ending a transfer never waits for the resolver's thread: a lookup
    // that hangs in the system's resolver is left to end by itself.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(config.limits.idle.count()));
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, config.caFile.c_str());
    systemTlsSettings(e);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &T::onSocket);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &T::onPrereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    for (const auto& r : config.resolve) t.pins = curl_slist_append(t.pins, r.c_str());
    if (t.pins) curl_easy_setopt(e, CURLOPT_RESOLVE, t.pins);
    if (!config.sourceAddress.empty()) curl_easy_setopt(e, CURLOPT_INTERFACE, ("host!" + config.sourceAddress).c_str());
    const std::string agent = std::string("Tavrin-Nodrella/") + kVersion;
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    // Larger reads per turn of the transfer loop: fewer turns at gigabit
    // rates. Downloads are still discarded as they arrive. Uploads keep
    // libcurl's 64 kB: through Schannel a larger upload buffer made uploads
    // slower (bench/windows-speed.sh), and on Linux it made no difference.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &T::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &T::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

    const std::string* body = t.body;
    t.headers = curl_slist_append(t.headers, "Cache-Control: no-store");
    t.headers = curl_slist_append(t.headers, "Accept:");
    if (method == "POST") {
        t.headers = curl_slist_append(t.headers, "Content-Type: application/octet-stream");
    } else if (body) {
        t.headers = curl_slist_append(t.headers, "Content-Type:");  // libcurl's form type otherwise
    }
    if (body) t.headers = curl_slist_append(t.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    if (body) {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &T::onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &T::onSeek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    }
    if (method == "POST" && !body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else if (method != "GET" && method != "POST") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

RequestResult HttpClient::Impl::send(const Ctx& ctx, const std::string& method, const std::string& url,
                                     const std::string* body, Clock::time_point deadline) {
    RequestResult out;
    // The transfer ends the request at its deadline itself (transfer.cpp):
    // libcurl times it on a clock of its own, which may run a little ahead
    // of the client's (it ended a 1.2 s limit 52 µs early), so its timer,
    // set a second later, is a backstop only.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        out.err = clientError(ClientFailure::wholeTimeout);
        return out;
    }
    auto t = std::make_unique<HttpResponse::Transfer>();
    t->pool = pool;
    t->shared = pool->begin();
    t->limits = config.limits;
    t->deadline = deadline;
    t->ctx = ctx;
    t->body = body;
    t->multi = pool->takeMulti();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy) {
        out.err = clientError(ClientFailure::setup);
        return out;
    }
    curl_multi_setopt(t->multi, CURLMOPT_MAXCONNECTS, config.limits.maxIdle);
    setUp(*t, method, url, left + kLibcurlBackstop);

    t->hook = ctx->onCancel([multi = t->multi] { curl_multi_wakeup(multi); });
    curl_multi_add_handle(t->multi, t->easy);
    t->added = true;
    while (!t->finalHeaders && !t->done && t->early.empty()) t->step();
    if (!t->finalHeaders && t->done) {
        out.err = t->outcome();
        if (!out.err) out.response.t_ = std::move(t);  // a whole answer arrived at once
        return out;
    }
    out.response.t_ = std::move(t);
    return out;
}

}  // namespace nod
