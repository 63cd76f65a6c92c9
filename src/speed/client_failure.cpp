#include "speed/client_failure.h"

namespace nod {

namespace {

const char* words(ClientFailure why) {
    switch (why) {
        case ClientFailure::resolve: return "no se pudo resolver el nombre del servidor";
        case ClientFailure::connect: return "no se pudo conectar con el servidor";
        case ClientFailure::timeout: return "tiempo de espera agotado";
        case ClientFailure::tlsTimeout: return "tiempo de espera agotado en la negociación TLS";
        case ClientFailure::headerTimeout: return "tiempo de espera agotado a la espera de la respuesta";
        case ClientFailure::certificate: return "certificado del servidor no válido";
        case ClientFailure::tls: return "fallo en la negociación TLS";
        case ClientFailure::broken: return "conexión interrumpida";
        case ClientFailure::oversized: return "cabecera de respuesta demasiado grande";
        case ClientFailure::redirects: return "demasiadas redirecciones";
        case ClientFailure::redirect: return "redirección no válida";
        case ClientFailure::address: return "dirección no válida";
        case ClientFailure::closed: return "respuesta cerrada";
        case ClientFailure::setup: return "no se pudo preparar la petición";
        case ClientFailure::other: break;
    }
    return "fallo de la conexión";
}

}  // namespace

Error clientError(ClientFailure why, const std::string& detail) {
    std::string text = words(why);
    if (!detail.empty()) text += " (" + detail + ")";
    return Error::make(std::move(text));
}

}  // namespace nod
