#include "speed/http_client.h"

#include <curl/curl.h>
#include <curl/header.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/build_info.h"
#include "speed/client_failure.h"
#include "speed/http_tls.h"
#include "speed/socket.h"

namespace nod {

// ---- The pool shared by every request --------------------------------------

namespace {

struct Shared {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    Shared() {
        static std::once_flag global;
        std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data d, curl_lock_access, void* p) { static_cast<Shared*>(p)->locks[d].lock(); }
    static void unlock(CURL*, curl_lock_data d, void* p) { static_cast<Shared*>(p)->locks[d].unlock(); }
};

// The idle connections live in the current share. libcurl closes a
// connection idle for longer than the limit only when a later request looks
// for one, so a watcher closes them on time: once the limit has passed since
// the last transfer ended, with none in flight, it drops the share, and with
// it every idle connection (all are idle that long by then).
struct Pool {
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<Shared> share;
    int inFlight = 0;
    Clock::time_point lastUse;
    bool stopping = false;
    Clock::duration idle;
    std::thread watcher;
    std::atomic<long> capWaits{0};

    explicit Pool(Clock::duration idleLimit) : idle(idleLimit) {
        watcher = std::thread([this] { watch(); });
    }
    ~Pool() {
        {
            std::lock_guard lk(mu);
            stopping = true;
        }
        cv.notify_all();
        watcher.join();
    }

    std::shared_ptr<Shared> begin() {
        std::lock_guard lk(mu);
        if (!share) share = std::make_shared<Shared>();
        ++inFlight;
        return share;
    }
    void end() {
        {
            std::lock_guard lk(mu);
            --inFlight;
            lastUse = Clock::now();
        }
        cv.notify_all();
    }

    void watch() {
        std::unique_lock lk(mu);
        while (!stopping) {
            if (!share || inFlight > 0) {
                cv.wait(lk);
                continue;
            }
            auto due = lastUse + idle;
            if (Clock::now() < due) {
                cv.wait_until(lk, due);
                continue;
            }
            auto old = std::move(share);
            lk.unlock();
            old.reset();  // closes the idle connections
            lk.lock();
        }
    }
};

// libcurl's result codes as the client's own failures (client_failure.h):
// nothing of libcurl's text goes further.
ClientFailure failureOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return ClientFailure::resolve;
        case CURLE_COULDNT_CONNECT: return ClientFailure::connect;
        // The only time limit given to libcurl is what is left of the
        // whole-request limit.
        case CURLE_OPERATION_TIMEDOUT: return ClientFailure::wholeTimeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return ClientFailure::certificate;
        case CURLE_SSL_CONNECT_ERROR: return ClientFailure::tls;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY: return ClientFailure::broken;
        // libcurl's word for a header line past its 100 kB, such as a
        // Location naming a huge target.
        case CURLE_OUT_OF_MEMORY: return ClientFailure::oversized;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return ClientFailure::address;
        default: return ClientFailure::other;
    }
}

constexpr std::size_t kEarlyBodyBuffer = 64 * 1024;
// The most a response's header block may take, in all: libcurl refuses a
// single line past 100 kB, and this refuses a block of many lines that
// together pass as much, before libcurl's own larger cap on the block.
constexpr std::size_t kHeaderBlockLimit = 100 * 1024;

}  // namespace

// ---- The sockets being connected ----------------------------------------------

namespace {

// The sockets that libcurl is connecting for a transfer, so that the
// transfer can see when a TCP connection stands and its TLS handshake
// begins. libcurl names each socket before it connects it
// (CURLOPT_SOCKOPTFUNCTION) and hands it back to be closed
// (CURLOPT_CLOSESOCKETFUNCTION), possibly long after its transfer ended; a
// socket leaves this set before it is closed, so that a number the system
// gives out again is never taken for it.
class Connecting {
public:
    void add(curl_socket_t s, const void* owner) {
        std::lock_guard lk(mu_);
        sockets_.emplace_back(s, owner);
    }
    void forget(curl_socket_t s) {
        std::lock_guard lk(mu_);
        std::erase_if(sockets_, [&](const auto& e) { return e.first == s; });
    }
    void forgetAll(const void* owner) {
        std::lock_guard lk(mu_);
        std::erase_if(sockets_, [&](const auto& e) { return e.second == owner; });
    }
    // Whether a connection attempt of `owner` has ended.
    bool anyEnded(const void* owner) {
        std::lock_guard lk(mu_);
        for (const auto& [s, o] : sockets_)
            if (o == owner && connectAttemptEnded(s)) return true;
        return false;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<curl_socket_t, const void*>> sockets_;
};

// Never destroyed: libcurl may hand a socket back while the process ends,
// after function-local statics are gone.
Connecting& connecting() {
    static auto* set = new Connecting;
    return *set;
}

int onCloseSocket(void*, curl_socket_t s) {
    connecting().forget(s);
    return closeSocket(s);
}

}  // namespace

// ---- One transfer ------------------------------------------------------------

namespace {
// The longest wait of the transfer loop for the socket; libcurl's own
// timers and the context's cancellation end it sooner.
constexpr std::chrono::milliseconds kWaitCap{50};
}  // namespace

// One request and its response, without following redirects (the client
// follows them itself, each hop a transfer of its own).
struct HttpResponse::Transfer {
    std::shared_ptr<HttpClient::Impl> client;
    std::shared_ptr<Shared> shared;
    ClientLimits limits;
    Ctx ctx;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* pins = nullptr;
    Context::Hook hook;

    const std::string* body = nullptr;
    std::size_t bodyPos = 0;

    bool requestStarted = false;                 // the connection is ready; the request goes out
    std::optional<Clock::time_point> tlsStart;   // the handshake in progress began
    std::optional<Clock::time_point> writtenAt;  // the request, body included, has been sent
    std::size_t headerBytes = 0;
    bool headerTooLarge = false;
    bool finalHeaders = false;
    bool added = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    Error abortErr;

    // Body bytes that arrive before anyone reads them.
    std::string early;
    bool paused = false;
    // The read in progress.
    bool reading = false;
    std::int64_t limit = 0, count = 0;
    std::string* sink = nullptr;
    bool stoppedAtLimit = false;
    std::uint64_t delivered = 0;  // body bytes handed over, for the wait loop

    ~Transfer() {
        connecting().forgetAll(this);
        hook.release();
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
        if (pins) curl_slist_free_all(pins);
        if (shared) pool().end();
    }

    Pool& pool();

    static size_t onWrite(char* p, size_t, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        t->delivered += n;
        if (!t->reading) {
            if (t->early.size() + n > kEarlyBodyBuffer) {
                t->paused = true;
                t->delivered -= n;
                return CURL_WRITEFUNC_PAUSE;
            }
            t->early.append(p, n);
            return n;
        }
        auto room = static_cast<std::size_t>(t->limit - t->count);
        std::size_t take = std::min(room, n);
        if (t->sink) t->sink->append(p, take);
        t->count += static_cast<std::int64_t>(take);
        if (take < n) {
            // Past the caller's limit: the transfer ends here.
            t->stoppedAtLimit = true;
            return 0;
        }
        return n;
    }

    static size_t onHeader(char* p, size_t, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        t->headerBytes += n;
        if (t->headerBytes > kHeaderBlockLimit) {
            t->headerTooLarge = true;
            return 0;  // ends the transfer
        }
        std::string_view line(p, n);
        if (line != "\r\n" && line != "\n") return n;
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return n;  // an interim answer
        t->finalHeaders = true;
        return n;
    }

    static size_t onRead(char* buf, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::size_t left = t->body->size() - t->bodyPos;
        std::size_t take = std::min(left, size * n);
        std::memcpy(buf, t->body->data() + t->bodyPos, take);
        t->bodyPos += take;
        if (t->bodyPos == t->body->size() && !t->writtenAt) t->writtenAt = Clock::now();
        return take;
    }

    static int onSeek(void* self, curl_off_t offset, int origin) {
        auto* t = static_cast<Transfer*>(self);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->body->size())
            return CURL_SEEKFUNC_CANTSEEK;
        t->bodyPos = static_cast<std::size_t>(offset);
        t->writtenAt.reset();
        return CURL_SEEKFUNC_OK;
    }

    static int onSocket(void* self, curl_socket_t s, curlsocktype) {
        connecting().add(s, self);
        return CURL_SOCKOPT_OK;
    }

    // The connection is ready (new or reused) and the request goes out
    // now: the handshake, if there was one, is over. Without a body, the
    // request is written at once.
    static int onPrereq(void* self, char*, char*, int, int) {
        auto* t = static_cast<Transfer*>(self);
        t->requestStarted = true;
        t->tlsStart.reset();
        connecting().forgetAll(t);
        if (Error old = checkNegotiatedTls(t->easy)) {
            t->abortErr = std::move(old);
            return CURL_PREREQFUNC_ABORT;
        }
        if (!t->body) t->writtenAt = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // libcurl times the TLS handshake only as part of the whole connection
    // set-up, so the client times it itself: from the moment a TCP
    // connection attempt of this transfer ended (its socket became
    // writable) to the moment the request goes out (onPrereq). A reused
    // connection opens no socket and reaches onPrereq at once: it has no
    // handshake to time.
    void watchHandshake() {
        if (requestStarted || tlsStart) return;
        if (connecting().anyEnded(this)) tlsStart = Clock::now();
    }

    void abort(Error why) {
        done = true;
        abortErr = std::move(why);
    }

    // The limits libcurl has no option for, and the caller's context.
    void checkLimits() {
        if (ctx->done()) {
            abort(contextError(ctx));
            return;
        }
        watchHandshake();
        auto now = Clock::now();
        if (tlsStart && now - *tlsStart > limits.tls) {
            abort(clientError(ClientFailure::tlsTimeout));
            return;
        }
        if (!finalHeaders && writtenAt && now - *writtenAt > limits.headers)
            abort(clientError(ClientFailure::headerTimeout));
    }

    void step() {
        const auto before = delivered;
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
                done = true;
                result = m->data.result;
            }
        }
        if (done) return;
        checkLimits();
        if (done) return;
        // While data flows, go straight on: a resumed connection's socket
        // may not be watched again until libcurl has run once more.
        if (delivered != before) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx->remaining());
        auto wait = std::clamp(left, std::chrono::milliseconds(0), kWaitCap);
        auto t0 = Clock::now();
        int fds = 0;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), &fds);
        // Once the answer has begun, a wait with nothing to do is a stall.
        if ((finalHeaders || delivered > 0) && fds == 0 && wait == kWaitCap && Clock::now() - t0 >= kWaitCap)
            ++pool().capWaits;
    }

    Error outcome() const {
        if (abortErr) return abortErr;
        if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && stoppedAtLimit)) return {};
        if (result == CURLE_WRITE_ERROR && headerTooLarge) return clientError(ClientFailure::oversized);
        return clientError(failureOf(result));
    }

    // The response's Location header, if it has one.
    std::optional<std::string> location() const {
        curl_header* h = nullptr;
        if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h) return std::nullopt;
        return std::string(h->value);
    }

    // `location` resolved against the URL of this request, with the
    // scheme of the result in lower case; an error when it does not parse.
    Error resolve(const std::string& location, std::string& out, std::string& scheme) const {
        char* current = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
        CURLU* u = curl_url();
        char* next = nullptr;
        char* nextScheme = nullptr;
        CURLUcode rc = curl_url_set(u, CURLUPART_URL, current ? current : "", 0);
        // Any scheme is read here (the library built for Windows knows only
        // HTTP's): the client judges it, the same on every system.
        if (rc == CURLUE_OK) rc = curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
        if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_URL, &next, 0);
        if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_SCHEME, &nextScheme, 0);
        if (next) out = next;
        if (nextScheme) scheme = nextScheme;
        curl_free(next);
        curl_free(nextScheme);
        curl_url_cleanup(u);
        return rc == CURLUE_OK ? Error{} : clientError(ClientFailure::redirect);
    }
};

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
        t.paused = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    while (t.count < t.limit && !t.done) t.step();
    t.reading = false;
    r.count = t.count;
    if (t.count < t.limit) r.err = t.outcome();
    return r;
}

void HttpResponse::close() { t_.reset(); }

// ---- The client ----------------------------------------------------------------

struct HttpClient::Impl {
    ClientConfig config;
    Pool pool;

    explicit Impl(ClientConfig c) : config(std::move(c)), pool(config.limits.idle) {}

    // One hop of a request, redirects not followed; `deadline` is the end
    // of the whole-request limit.
    RequestResult send(const std::shared_ptr<Impl>& self, const Ctx& ctx, const std::string& method,
                       const std::string& url, const std::string* body, Clock::time_point deadline);
    // The options of one hop's transfer.
    void setUp(HttpResponse::Transfer& t, const std::string& method, const std::string& url,
               std::chrono::milliseconds left) const;
};

Pool& HttpResponse::Transfer::pool() { return client->pool; }

HttpClient::HttpClient(ClientConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

HttpClient::~HttpClient() = default;

long HttpClient::capWaits() const { return impl_->pool.capWaits; }

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
    // to it: only https is followed, so that every peer is verified.
    const auto& limits = impl_->config.limits;
    const auto deadline = Clock::now() + limits.whole;
    std::string target = url, verb = method;
    const std::string* payload = body;
    for (long redirects = 0;; ++redirects) {
        out = impl_->send(impl_, ctx, verb, target, payload, deadline);
        if (out.err) return out;
        int status = out.response.status();
        auto location = out.response.t_->location();
        if (!isRedirect(status) || !location) return out;
        std::string next, scheme;
        Error bad = out.response.t_->resolve(*location, next, scheme);
        if (!bad && redirects == limits.maxRedirects) bad = clientError(ClientFailure::redirects);
        if (!bad && scheme == "http") bad = clientError(ClientFailure::plainRedirect);
        if (!bad && scheme != "https") bad = clientError(ClientFailure::schemeRedirect);
        if (bad) {
            out.response.close();
            out.err = std::move(bad);
            return out;
        }
        out.response.read(kRedirectBodyLimit);
        out.response.close();
        if (status == 303) {
            verb = "GET";
            payload = nullptr;
        }
        target = std::move(next);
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

RequestResult HttpClient::Impl::send(const std::shared_ptr<Impl>& self, const Ctx& ctx, const std::string& method,
                                     const std::string& url, const std::string* body, Clock::time_point deadline) {
    RequestResult out;
    // Rounded up: libcurl must not end a request before its limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        out.err = clientError(ClientFailure::wholeTimeout);
        return out;
    }
    auto t = std::make_unique<HttpResponse::Transfer>();
    t->client = self;
    t->shared = pool.begin();
    t->limits = config.limits;
    t->ctx = ctx;
    t->body = body;
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy) {
        out.err = clientError(ClientFailure::setup);
        return out;
    }
    curl_multi_setopt(t->multi, CURLMOPT_MAXCONNECTS, config.limits.maxIdle);
    setUp(*t, method, url, left);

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
