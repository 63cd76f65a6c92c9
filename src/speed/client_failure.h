// The HTTPS client's own failures, worded for the user: the library's
// error codes map onto them, and its detail follows in parentheses.
#pragma once

#include <string>

#include "base/error.h"

namespace nod {

enum class ClientFailure {
    resolve,        // the service's name did not resolve
    connect,        // no TCP connection
    timeout,        // the whole-request limit passed
    tlsTimeout,     // the TLS handshake took longer than its limit
    headerTimeout,  // the response headers took longer than their limit
    certificate,    // the server's certificate was not accepted
    tls,            // the TLS handshake failed otherwise
    broken,         // the connection broke or the answer made no sense
    oversized,      // a response header too large to take
    redirects,      // more than 10 redirects
    redirect,       // a redirect to a target that cannot be used
    address,        // a URL that cannot be used
    closed,         // a body read after the response was closed
    setup,          // the request could not be prepared
    other,
};

// "no se pudo resolver el nombre del servidor (detail)", or the words
// alone without a detail.
Error clientError(ClientFailure why, const std::string& detail = "");

}  // namespace nod
