#include "speed/client_failure.h"

namespace nod {

Error clientError(ClientFailure why, const std::string& detail) {
    const char* what = "fallo de la conexión";
    switch (why) {
        case ClientFailure::resolve: what = "no se pudo resolver el nombre del servidor"; break;
        case ClientFailure::connect: what = "no se pudo conectar con el servidor"; break;
        case ClientFailure::timeout: what = "tiempo de espera agotado"; break;
        case ClientFailure::certificate: what = "certificado del servidor no válido"; break;
        case ClientFailure::tls: what = "fallo en la negociación TLS"; break;
        case ClientFailure::broken: what = "conexión interrumpida"; break;
        case ClientFailure::redirects: what = "demasiadas redirecciones"; break;
        case ClientFailure::address: what = "dirección no válida"; break;
        case ClientFailure::other: break;
    }
    return Error::make(std::string(what) + " (" + detail + ")");
}

}  // namespace nod
