// The loopback HTTP/1.1 server: one thread per connection, the request head
// read and the body never, no time-outs.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "service/http.h"

namespace nod {

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listener on an IPv4 address; port 0 lets the system choose.
    // Returns the system's error text, empty on success.
    std::string listen(const std::string& address, unsigned short port);
    unsigned short port() const;
    std::string address() const;

    // Accepts and serves until accepting fails for good, or stop() is
    // called. Returns the error text; empty after stop().
    std::string serve(Handler handler);

    // Ends serve(), closes every open connection, cancels the requests in
    // progress and waits (a few seconds at most) for their threads to end.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace nod
