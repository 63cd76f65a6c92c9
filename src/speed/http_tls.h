// What the TLS library of this system needs from the HTTPS client beside
// the shared settings (http_tls_<system>.cpp).
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace nod {

void systemTlsSettings(CURL* easy);

// Called once a connection is ready and before the request goes out: an
// error when its TLS is older than 1.2, which the system's TLS library
// should already have refused.
Error checkNegotiatedTls(CURL* easy);

}  // namespace nod
