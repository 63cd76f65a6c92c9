// The HTTPS client's own failure causes, worded for the user; each client
// (libcurl, WinHTTP) maps its error codes onto them and adds its detail.
#pragma once

#include <string>

#include "base/error.h"

namespace nod {

enum class ClientFailure {
    resolve,      // the service's name did not resolve
    connect,      // no TCP connection
    timeout,      // a limit of the client passed
    certificate,  // the server's certificate was not accepted
    tls,          // the TLS handshake failed otherwise
    broken,       // the connection broke or the answer made no sense
    redirects,    // more than 10 redirects
    address,      // a URL that cannot be used
    other,
};

// "no se pudo resolver el nombre del servidor (detail)", ...
Error clientError(ClientFailure why, const std::string& detail);

}  // namespace nod
