// The loopback HTTP/1.1 server: one thread per connection, at most
// kMaxConnections of them, the request head read and the body never, no
// time-outs.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "base/error.h"
#include "http_server/http.h"

namespace nod {

// Connections served at once; one page needs a handful. At the cap, the
// connection longest in its state gives way to a new one, whatever that
// state (waiting for a request head, handling, writing a reply), save one
// running a diagnostic job, so that the page always answers a fresh client
// (connections.h).
inline constexpr std::size_t kMaxConnections = 256;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listener on an IPv4 address; port 0 lets the system choose.
    // The error carries the system's text.
    Error listen(const std::string& address, unsigned short port);
    unsigned short port() const;
    std::string address() const;

    // Accepts and serves until accepting fails for good (the error), or
    // stop() is called (no error).
    Error serve(Handler handler);

    // Ends serve(), closes every open connection, cancels the requests in
    // progress and waits (a few seconds at most) for their threads to end.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace nod
