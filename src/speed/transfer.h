// One hop of a request of the HTTPS client and its response, on one libcurl
// easy handle driven by a multi handle of its own while it lasts (the pool
// keeps the multi handle for the next transfer): the callbacks that take
// the body (kept for the caller's read, within its limit) and the header
// block (within its own limit), and the clocks that libcurl has no option
// for: the TLS handshake and the wait for the response headers. Redirects
// are not followed here (http_client.cpp follows them, each hop a transfer
// of its own).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "speed/client_failure.h"
#include "speed/connection_pool.h"
#include "speed/http_client.h"

namespace nod {

// libcurl's result codes as the client's own failures (client_failure.h):
// nothing of libcurl's text goes further. `inHeaderBlock`: the response's
// header block had begun and not ended, where libcurl's CURLE_OUT_OF_MEMORY
// is its word for a header line too large; anywhere else it is memory that
// ran out.
ClientFailure failureOf(CURLcode code, bool inHeaderBlock);

struct HttpResponse::Transfer {
    std::shared_ptr<ConnectionPool> pool;
    std::shared_ptr<CurlShare> shared;  // the pool's share when the transfer began
    ClientLimits limits;
    Clock::time_point deadline;  // the end of the whole-request limit, on the client's clock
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

    Transfer() = default;
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // libcurl's callbacks, with the transfer as their data.
    static size_t onWrite(char* p, size_t, size_t n, void* self);
    static size_t onHeader(char* p, size_t, size_t n, void* self);
    static size_t onRead(char* buf, size_t size, size_t n, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static int onSocket(void* self, curl_socket_t s, curlsocktype);
    static int onPrereq(void* self, char*, char*, int, int);

    // One turn of the transfer loop: libcurl runs, the limits are checked,
    // and if nothing moved, a wait for the socket of at most 50 ms.
    void step();
    // The transfer's failure, if it has one: why it was aborted, or
    // libcurl's result as one of the client's causes.
    Error outcome() const;
    // The response's Location header, if it has one.
    std::optional<std::string> location() const;
    // The URL of this hop.
    std::string url() const;

private:
    void watchHandshake();
    void abort(Error why);
    void checkLimits();
};

}  // namespace nod
