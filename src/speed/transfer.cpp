#include "speed/transfer.h"

#include <curl/header.h>

#include <algorithm>
#include <cstring>

#include "base/file.h"
#include "speed/client_failure.h"
#include "speed/connecting_sockets.h"
#include "speed/http_tls.h"

namespace nod {

namespace {

// The longest wait of the transfer loop for the socket; libcurl's own
// timers and the context's cancellation end it sooner.
constexpr std::chrono::milliseconds kWaitCap{50};
constexpr std::size_t kEarlyBodyBuffer = 64 * 1024;
// The most a response's header block may take, in all: libcurl refuses a
// single line past 100 kB, and this refuses a block of many lines that
// together pass as much, before libcurl's own larger cap on the block.
constexpr std::size_t kHeaderBlockLimit = 100 * 1024;

}  // namespace

ClientFailure failureOf(CURLcode code, bool inHeaderBlock) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return ClientFailure::nameLookup;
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
        // While a header block is read, libcurl's word for a header line
        // past its 100 kB, such as a Location naming a huge target;
        // anywhere else, memory that ran out.
        case CURLE_OUT_OF_MEMORY: return inHeaderBlock ? ClientFailure::oversized : ClientFailure::memory;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return ClientFailure::address;
        default: return ClientFailure::other;
    }
}

HttpResponse::Transfer::~Transfer() {
    connectingSockets().forgetAll(this);
    hook.release();
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) pool->giveMulti(multi);
    if (headers) curl_slist_free_all(headers);
    if (pins) curl_slist_free_all(pins);
    if (shared) pool->end();
}

size_t HttpResponse::Transfer::onWrite(char* p, size_t, size_t n, void* self) {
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

size_t HttpResponse::Transfer::onHeader(char* p, size_t, size_t n, void* self) {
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

size_t HttpResponse::Transfer::onRead(char* buf, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::size_t left = t->body->size() - t->bodyPos;
    std::size_t take = std::min(left, size * n);
    std::memcpy(buf, t->body->data() + t->bodyPos, take);
    t->bodyPos += take;
    if (t->bodyPos == t->body->size() && !t->writtenAt) t->writtenAt = Clock::now();
    return take;
}

int HttpResponse::Transfer::onSeek(void* self, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(self);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->body->size())
        return CURL_SEEKFUNC_CANTSEEK;
    t->bodyPos = static_cast<std::size_t>(offset);
    t->writtenAt.reset();
    return CURL_SEEKFUNC_OK;
}

int HttpResponse::Transfer::onSocket(void* self, curl_socket_t s, curlsocktype) {
    // No child (the browser's opener) inherits a connection to the service.
    if (!keepFromChildren(static_cast<NativeHandle>(s))) return CURL_SOCKOPT_ERROR;
    connectingSockets().add(s, self);
    return CURL_SOCKOPT_OK;
}

// The connection is ready (new or reused) and the request goes out now:
// the handshake, if there was one, is over. Without a body, the request is
// written at once.
int HttpResponse::Transfer::onPrereq(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    t->requestStarted = true;
    t->tlsStart.reset();
    connectingSockets().forgetAll(t);
    if (Error old = checkNegotiatedTls(t->easy)) {
        t->abortErr = std::move(old);
        return CURL_PREREQFUNC_ABORT;
    }
    if (!t->body) t->writtenAt = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl times the TLS handshake only as part of the whole connection
// set-up, so the client times it itself: from the moment a TCP connection
// attempt of this transfer ended (its socket became writable, or failed:
// the attempt on another address that follows a failed one counts within
// the same clock) to the moment the request goes out (onPrereq). A reused
// connection opens no socket and reaches onPrereq at once: it has no
// handshake to time.
void HttpResponse::Transfer::watchHandshake() {
    if (requestStarted || tlsStart) return;
    if (connectingSockets().anyEnded(this)) tlsStart = Clock::now();
}

void HttpResponse::Transfer::abort(Error why) {
    done = true;
    abortErr = std::move(why);
}

// The limits libcurl has no option for, the whole-request limit on the
// client's own clock, and the caller's context.
void HttpResponse::Transfer::checkLimits() {
    if (ctx->done()) {
        abort(contextError(ctx));
        return;
    }
    watchHandshake();
    auto now = Clock::now();
    if (now >= deadline) {
        abort(clientError(ClientFailure::wholeTimeout));
        return;
    }
    if (tlsStart && now - *tlsStart > limits.tls) {
        abort(clientError(ClientFailure::tlsTimeout));
        return;
    }
    if (!finalHeaders && writtenAt && now - *writtenAt > limits.headers)
        abort(clientError(ClientFailure::headerTimeout));
}

void HttpResponse::Transfer::step() {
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
    // While data flows, go straight on: a resumed connection's socket may
    // not be watched again until libcurl has run once more.
    if (delivered != before) return;
    // Rounded up, so that the next turn comes at or after the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(ctx->remaining(), deadline - Clock::now()));
    auto wait = std::clamp(left, std::chrono::milliseconds(0), kWaitCap);
    auto t0 = Clock::now();
    int fds = 0;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), &fds);
    // Once the answer has begun, a wait with nothing to do is a stall.
    if ((finalHeaders || delivered > 0) && fds == 0 && wait == kWaitCap && Clock::now() - t0 >= kWaitCap)
        ++pool->capWaits;
}

Error HttpResponse::Transfer::outcome() const {
    if (abortErr) return abortErr;
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && stoppedAtLimit)) return {};
    if (result == CURLE_WRITE_ERROR && headerTooLarge) return clientError(ClientFailure::oversized);
    return clientError(failureOf(result, headerBytes > 0 && !finalHeaders));
}

std::optional<std::string> HttpResponse::Transfer::location() const {
    curl_header* h = nullptr;
    if (curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h) return std::nullopt;
    return std::string(h->value);
}

std::string HttpResponse::Transfer::url() const {
    char* current = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    return current ? current : "";
}

}  // namespace nod
