#include "speed/http_tls.h"

namespace nod {

// libcurl on OpenSSL (or another POSIX TLS library) reads the system's CA
// bundle from the place it was built with, checks names itself and keeps
// to the lowest TLS version it is given.
void systemTlsSettings(CURL*) {}

Error checkNegotiatedTls(CURL*) { return {}; }

}  // namespace nod
