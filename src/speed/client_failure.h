// The HTTPS client's own failures and the one table of their words: every
// cause that the speed test puts behind its own words comes from here, in
// Spanish, with nothing of a library's text.
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace nod {

enum class ClientFailure {
    nameLookup,           // the service's name did not resolve
    connect,              // no TCP connection
    wholeTimeout,         // the whole-request limit passed
    tlsTimeout,           // the TLS handshake took longer than its limit
    headerTimeout,        // the response headers took longer than their limit
    testDeadline,         // the caller's deadline (the speed test's) passed
    cancelled,            // the caller cancelled (the page was closed)
    certificate,          // the server's certificate was not accepted
    tls,                  // the TLS handshake failed otherwise, or spoke TLS older than 1.2
    broken,               // the connection broke or the answer made no sense
    oversized,            // a response header, or the header block, too large to take (HTTP/1.1:
                          // over HTTP/2 libcurl ends the stream, which shows as `broken`)
    memory,               // memory ran out
    redirects,            // more than 10 redirects in a row
    redirect,             // a redirect whose target does not parse
    plainRedirect,        // a redirect to plain http
    schemeRedirect,       // a redirect to a scheme other than http and https
    credentialsRedirect,  // a redirect to a target with a user part (user:password@)
    address,              // a URL that cannot be used
    closed,               // a body read after the response was closed
    setup,                // the request could not be prepared
    other,
};

Error clientError(ClientFailure why);

// Why an ended context ended: its deadline, or a cancellation.
Error contextError(const Ctx& ctx);

}  // namespace nod
