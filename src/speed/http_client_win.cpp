// The HTTPS client on WinHTTP, in asynchronous mode: every operation
// completes through the status callback, and a wait that the caller's
// context, the whole-request limit or the response-header limit ends
// closes the request handle, which ends the transfer.
//
// How the client's settings map onto WinHTTP:
// - no proxy: WINHTTP_ACCESS_TYPE_NO_PROXY, whatever the system names;
// - HTTP/2 offered beside HTTP/1.1 (WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL;
//   older systems refuse the option and speak HTTP/1.1);
// - no compression: WinHTTP decompresses only when asked, and is not;
// - TLS 1.2 at least, certificates and host name checked against the
//   system's store (WinHTTP's default);
// - at most 10 redirects, no cookies;
// - the 28 s whole-request limit and the 15 s response-header limit are
//   ours, timed from the callbacks. WinHTTP has no separate TLS-handshake
//   limit: the 7 s stands as its send time-out, which bounds each step of
//   the handshake and of writing the request rather than the handshake as
//   a whole.
// - idle connections: WinHTTP keeps its own pool per session and closes
//   idle connections after its own time, which cannot be set; at most 4
//   connections per server are opened.
// The test hooks of ClientConfig (a CA file, pinned addresses) have no
// WinHTTP equivalent: tests on Windows use the system's store and hosts file.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/win.h"
#include "speed/client_failure.h"
#include "speed/http_client.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif
#ifndef WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL
#define WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL 133
#endif
#ifndef WINHTTP_OPTION_HTTP_PROTOCOL_USED
#define WINHTTP_OPTION_HTTP_PROTOCOL_USED 134
#endif
#ifndef WINHTTP_PROTOCOL_FLAG_HTTP2
#define WINHTTP_PROTOCOL_FLAG_HTTP2 0x1
#endif

namespace nod {

struct HttpClient::Pool {
    HINTERNET session = nullptr;
    ~Pool() {
        if (session) ::WinHttpCloseHandle(session);
    }
};

namespace {

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

Error winhttpError(DWORD code, DWORD secureFlags) {
    ClientFailure why;
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: why = ClientFailure::resolve; break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case WSAECONNREFUSED: why = ClientFailure::connect; break;
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT: why = ClientFailure::timeout; break;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: why = ClientFailure::certificate; break;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: why = ClientFailure::tls; break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case WSAECONNRESET:
        case WSAECONNABORTED: why = ClientFailure::broken; break;
        case ERROR_WINHTTP_REDIRECT_FAILED: why = ClientFailure::redirects; break;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: why = ClientFailure::address; break;
        default: why = ClientFailure::other; break;
    }
    std::string detail = "WinHTTP " + std::to_string(code);
    if (secureFlags) detail += ", TLS " + std::to_string(secureFlags);
    return clientError(why, detail);
}

}  // namespace

struct HttpResponse::Transfer {
    std::shared_ptr<HttpClient::Pool> pool;
    ClientLimits limits;
    Ctx ctx;
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    Context::Hook hook;
    Clock::time_point wholeDeadline;

    std::mutex mu;
    std::condition_variable cv;
    // What the callback has reported.
    bool sent = false, headersIn = false, readDone = false, closing = false;
    std::optional<Clock::time_point> writtenAt;
    DWORD readBytes = 0;
    DWORD failure = 0;
    DWORD secureFlags = 0;
    Error abortErr;  // our own end: the context or a limit
    bool atEnd = false;
    bool opened = false;  // the request handle carries this transfer
    std::vector<char> buf = std::vector<char>(64 * 1024);

    ~Transfer() {
        hook.release();
        closeRequest();
        // The callback may still run for the closed handle: the transfer
        // lives until WinHTTP says it has let go of it.
        if (request == nullptr && opened) {
            std::unique_lock lk(mu);
            cv.wait_for(lk, std::chrono::seconds(5), [&] { return closing; });
        }
        if (connect) ::WinHttpCloseHandle(connect);
    }

    // Closing the handle ends whatever is in progress on it.
    void closeRequest() {
        if (!request) return;
        HINTERNET r = request;
        request = nullptr;
        ::WinHttpCloseHandle(r);
    }

    void report(DWORD status, LPVOID info, DWORD length) {
        std::lock_guard lk(mu);
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                sent = true;
                writtenAt = Clock::now();
                break;
            case WINHTTP_CALLBACK_STATUS_REDIRECT:
                // The followed request goes out now.
                writtenAt = Clock::now();
                break;
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: headersIn = true; break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                readDone = true;
                readBytes = length;
                break;
            case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
                if (info && length >= sizeof(DWORD)) secureFlags = *static_cast<DWORD*>(info);
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                failure = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
                if (failure == 0) failure = ERROR_WINHTTP_INTERNAL_ERROR;
                break;
            case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: closing = true; break;
            default: return;
        }
        cv.notify_all();
    }

    // Waits until `done()` holds, a failure is reported, or the context or
    // a limit ends the transfer (which then stops at once). `limitOf()` is
    // asked afresh each time: a redirect moves the header clock.
    template <class Pred, class Limit>
    bool waitFor(Pred done, Limit limitOf, const char* limitText) {
        std::unique_lock lk(mu);
        for (;;) {
            if (failure || abortErr) return false;
            if (done()) return true;
            std::optional<Clock::time_point> limit = limitOf();
            if (ctx->done()) {
                abortErr = Error::make(ctx->reason());
                break;
            }
            auto now = Clock::now();
            if (now >= wholeDeadline) {
                abortErr = Error::make("tiempo de espera agotado");
                break;
            }
            if (limit && now >= *limit) {
                abortErr = Error::make(limitText);
                break;
            }
            auto until = std::min({ctx->deadline(), wholeDeadline, limit.value_or(Clock::time_point::max())});
            cv.wait_until(lk, until);
        }
        lk.unlock();
        closeRequest();
        return false;
    }

    Error outcome() const {
        if (abortErr) return abortErr;
        if (failure) return winhttpError(failure, secureFlags);
        return {};
    }
};

namespace {

// A wait bounded only by the context and the whole-request limit.
std::optional<Clock::time_point> noLimit() { return std::nullopt; }

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context) reinterpret_cast<HttpResponse::Transfer*>(context)->report(status, info, length);
}

}  // namespace

HttpResponse::HttpResponse() = default;
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

int HttpResponse::status() const {
    if (!t_ || !t_->request) return 0;
    DWORD code = 0, size = sizeof code;
    if (!::WinHttpQueryHeaders(t_->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return static_cast<int>(code);
}

int HttpResponse::httpVersion() const {
    if (!t_ || !t_->request) return 0;
    DWORD used = 0, size = sizeof used;
    if (::WinHttpQueryOption(t_->request, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &size) &&
        (used & WINHTTP_PROTOCOL_FLAG_HTTP2))
        return 2;
    return 1;
}

HttpResponse::Read HttpResponse::read(std::int64_t limit, std::string* into) {
    Read r;
    if (!t_) {
        r.err = Error::make("respuesta cerrada");
        return r;
    }
    auto& t = *t_;
    limit = std::max<std::int64_t>(limit, 0);
    while (r.count < limit && !t.atEnd) {
        if (!t.request) {
            r.err = t.outcome();
            break;
        }
        auto want = static_cast<DWORD>(std::min<std::int64_t>(static_cast<std::int64_t>(t.buf.size()), limit - r.count));
        {
            std::lock_guard lk(t.mu);
            t.readDone = false;
        }
        if (!::WinHttpReadData(t.request, t.buf.data(), want, nullptr)) {
            std::lock_guard lk(t.mu);
            if (!t.failure) t.failure = ::GetLastError();
        }
        if (!t.waitFor([&] { return t.readDone; }, noLimit, "")) {
            r.err = t.outcome();
            break;
        }
        if (t.readBytes == 0) {
            t.atEnd = true;
            break;
        }
        if (into) into->append(t.buf.data(), t.readBytes);
        r.count += t.readBytes;
    }
    return r;
}

void HttpResponse::close() { t_.reset(); }

HttpClient::HttpClient(ClientConfig config) : config_(std::move(config)), pool_(std::make_shared<Pool>()) {
    pool_->session = ::WinHttpOpen(L"Tavrin-Nodrella/1.0.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!pool_->session) return;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(pool_->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // a system without TLS 1.3
        ::WinHttpSetOption(pool_->session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    ::WinHttpSetOption(pool_->session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    DWORD conns = static_cast<DWORD>(config_.limits.maxIdle);
    ::WinHttpSetOption(pool_->session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &conns, sizeof conns);
    ::WinHttpSetStatusCallback(pool_->session, onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
}

HttpClient::~HttpClient() = default;

// WinHTTP waits for its own completions: no loop of ours waits on a cap.
long HttpClient::capWaits() const { return 0; }

RequestResult HttpClient::request(const Ctx& ctx, const std::string& method, const std::string& url,
                                  const std::string* body) {
    RequestResult out;
    std::wstring wurl = win::wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = parts.dwSchemeLength = 1;
    if (!::WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) {
        out.err = clientError(ClientFailure::address, url);
        return out;
    }
    if (ctx->done()) {
        out.err = Error::make(ctx->reason());
        return out;
    }
    if (!pool_->session) {
        out.err = winhttpError(::GetLastError(), 0);
        return out;
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    auto t = std::make_unique<HttpResponse::Transfer>();
    t->pool = pool_;
    t->limits = config_.limits;
    t->ctx = ctx;
    t->wholeDeadline = Clock::now() + config_.limits.whole;
    t->connect = ::WinHttpConnect(pool_->session, host.c_str(), parts.nPort, 0);
    if (t->connect)
        t->request = ::WinHttpOpenRequest(t->connect, win::wide(method).c_str(), target.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!t->request) {
        out.err = winhttpError(::GetLastError(), 0);
        return out;
    }
    HINTERNET req = t->request;
    DWORD_PTR self = reinterpret_cast<DWORD_PTR>(t.get());
    t->opened = ::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    DWORD redirects = static_cast<DWORD>(config_.limits.maxRedirects);
    ::WinHttpSetOption(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    ::WinHttpSetTimeouts(req, 0, static_cast<int>(config_.limits.whole.count()),
                         static_cast<int>(config_.limits.tls.count()),
                         static_cast<int>(config_.limits.headers.count()));

    std::wstring headers = L"Cache-Control: no-store\r\n";
    if (method == "POST") headers += L"Content-Type: application/octet-stream\r\n";
    t->hook = ctx->onCancel([tp = t.get()] {
        std::lock_guard lk(tp->mu);
        tp->cv.notify_all();
    });

    DWORD size = body ? static_cast<DWORD>(body->size()) : 0;
    if (!::WinHttpSendRequest(req, headers.c_str(), static_cast<DWORD>(-1L),
                              body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, size, size,
                              self)) {
        out.err = winhttpError(::GetLastError(), 0);
        return out;
    }
    if (!t->waitFor([&] { return t->sent; }, noLimit, "")) {
        out.err = t->outcome();
        return out;
    }
    if (!::WinHttpReceiveResponse(req, nullptr)) {
        out.err = winhttpError(::GetLastError(), 0);
        return out;
    }
    // The header clock runs from the moment the request, or the request a
    // redirect sent on, has been written (read under the transfer's lock).
    auto headerLimit = [&] {
        return t->writtenAt ? std::optional<Clock::time_point>(*t->writtenAt + config_.limits.headers) : std::nullopt;
    };
    bool ok = t->waitFor([&] { return t->headersIn; }, headerLimit, "tiempo de espera agotado a la espera de la respuesta");
    if (!ok) {
        out.err = t->outcome();
        return out;
    }
    out.response.t_ = std::move(t);
    return out;
}

}  // namespace nod
