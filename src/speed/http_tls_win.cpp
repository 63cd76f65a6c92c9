#include "speed/http_tls.h"

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include "speed/client_failure.h"

namespace nod {

// libcurl on Schannel: the chain and the name are checked against the
// system's certificate store. Revocation is checked where the network lets
// it be: a network that blocks the revocation lists must not fail every
// test, so an unreachable list is let pass (a revoked certificate is
// still refused).
void systemTlsSettings(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

// libcurl hands Schannel the lowest version through the system's newer
// credential structure, which some Schannel implementations (wine's among
// them) do not honour; the version actually spoken is checked here.
Error checkNegotiatedTls(CURL* easy) {
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals)
        return {};  // plain HTTP
    // An unknown version counts as too old.
    SecPkgContext_ConnectionInfo conn{};
    const bool known = ::QueryContextAttributesW(static_cast<CtxtHandle*>(info->internals), SECPKG_ATTR_CONNECTION_INFO,
                                                 &conn) == SEC_E_OK;
    constexpr DWORD kTooOld = SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1;
    if (!known || (conn.dwProtocol & kTooOld)) return clientError(ClientFailure::tls);
    return {};
}

}  // namespace nod
