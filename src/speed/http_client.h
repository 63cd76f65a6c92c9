// The one HTTPS client of the speed test: fixed limits, a shared pool of
// idle connections, no proxy, no compression, HTTP/2 offered beside
// HTTP/1.1, certificates verified against the system's trust store. On
// libcurl for every system, a file for each role: the client and its
// redirects (http_client.cpp, the judgement of a target in redirect.cpp),
// one hop's transfer with its callbacks and clocks (transfer.cpp), the
// response's reads (http_response.cpp), the idle pool
// (connection_pool.cpp) on libcurl's share handle (curl_share.cpp), the
// sockets being connected (connecting_sockets.cpp), the causes' words
// (client_failure.cpp); what the TLS library of each system needs besides
// is in http_tls_<system>.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/service_terms.h"

namespace nod {

struct ClientLimits {
    std::chrono::milliseconds whole = terms::kWholeLimit;   // connection to the end of the body
    std::chrono::milliseconds tls = terms::kTlsLimit;       // the TLS handshake
    std::chrono::milliseconds headers = terms::kHeadLimit;  // request written to response headers
    std::chrono::seconds idle{10};                          // an idle connection is closed after this
    long maxIdle = 4;
    long maxRedirects = 10;
};

struct ClientConfig {
    ClientLimits limits;
    // Test hooks, empty in the program: a CA file used in place of the
    // system's trust store, "host:port:address" pins of a name to an
    // address, and the local address that connections are made from (for
    // benchmarks that play many users from one machine).
    std::string caFile;
    std::vector<std::string> resolve;
    std::string sourceAddress;
};

class HttpClient;

// A response: its status, and a body read within the caller's limit.
class HttpResponse {
public:
    HttpResponse();
    ~HttpResponse();
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;

    int status() const;
    // The HTTP version spoken: 2 or 1 (for tests and benchmarks).
    int httpVersion() const;

    struct Read {
        std::int64_t count = 0;
        Error err;  // set when the body could not be read to the end or the limit
    };
    // Reads the body, keeping at most `limit` bytes in `into` (when given)
    // and stopping once `limit` bytes have been read.
    Read read(std::int64_t limit, std::string* into = nullptr);
    // Abandons what is left of the body; the connection is kept for reuse
    // only when the body was read to its end.
    void close();

    struct Transfer;

private:
    friend class HttpClient;
    std::unique_ptr<Transfer> t_;
};

struct RequestResult {
    HttpResponse response;
    Error err;
};

class HttpClient {
public:
    explicit HttpClient(ClientConfig config = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and returns once the final response's headers have
    // arrived. `body` is sent with its Content-Length when given. The
    // context aborts the request, and later the body read, at once.
    // Redirects are followed, at most 10 and only to https targets without
    // a user part (judged before anything is sent to them): 301, 302, 307
    // and 308 keep the method and the body, 303 becomes a GET without a
    // body.
    RequestResult request(const Ctx& ctx, const std::string& method, const std::string& url,
                          const std::string* body = nullptr);

    // How often the transfer loop waited out its whole cap with nothing to
    // do once an answer had begun to arrive (for tests and benchmarks: a
    // transfer whose data flows must never wait so).
    long capWaits() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace nod
