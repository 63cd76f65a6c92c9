// What the TLS library of this system needs from the HTTPS client beside
// the shared settings (http_tls_<system>.cpp).
#pragma once

#include <curl/curl.h>

namespace nod {

void systemTlsSettings(CURL* easy);

}  // namespace nod
