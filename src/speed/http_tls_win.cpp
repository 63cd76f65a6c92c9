#include "speed/http_tls.h"

namespace nod {

// libcurl on Schannel: the chain and the name are checked against the
// system's certificate store. Revocation is checked where the network lets
// it be: a network that blocks the revocation lists must not fail every
// test, so an unreachable list is let pass (a revoked certificate is
// still refused).
void systemTlsSettings(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace nod
