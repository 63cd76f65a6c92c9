#include "speed/http_tls.h"

namespace nod {

// libcurl on OpenSSL (or another POSIX TLS library) reads the system's CA
// bundle from the place it was built with, and checks names itself.
void systemTlsSettings(CURL*) {}

}  // namespace nod
