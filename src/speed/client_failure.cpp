/*
 * Maps each failure cause to an Error with one fixed sentence. The text depends on the enum value
 * alone, so callers add no detail of their own. An ended context goes through the same table: it
 * is first reduced to one of two causes and then worded like the others.
 */
#include "speed/client_failure.h"

namespace nod {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a cause added without words.
Error clientError(ClientFailure why) {
    switch (why) {
        case ClientFailure::nameLookup: return Error::make("no se pudo resolver el nombre del servidor");
        case ClientFailure::connect: return Error::make("no se pudo conectar con el servidor");
        case ClientFailure::wholeTimeout: return Error::make("tiempo de espera agotado para la petición completa");
        case ClientFailure::tlsTimeout: return Error::make("tiempo de espera agotado en la negociación TLS");
        case ClientFailure::headerTimeout: return Error::make("tiempo de espera agotado a la espera de la respuesta");
        case ClientFailure::testDeadline: return Error::make("tiempo de espera agotado para la prueba completa");
        case ClientFailure::cancelled: return Error::make("operación cancelada");
        case ClientFailure::certificate: return Error::make("certificado del servidor no válido");
        case ClientFailure::tls: return Error::make("fallo en la negociación TLS");
        case ClientFailure::broken: return Error::make("conexión interrumpida");
        case ClientFailure::oversized: return Error::make("cabecera de respuesta demasiado grande");
        case ClientFailure::memory: return Error::make("memoria insuficiente");
        case ClientFailure::redirects: return Error::make("demasiadas redirecciones seguidas");
        case ClientFailure::redirect: return Error::make("redirección a una dirección no válida");
        case ClientFailure::plainRedirect: return Error::make("redirección a una dirección sin cifrar");
        case ClientFailure::schemeRedirect: return Error::make("redirección a un protocolo no admitido");
        case ClientFailure::credentialsRedirect: return Error::make("redirección a una dirección con credenciales");
        case ClientFailure::address: return Error::make("dirección no válida");
        case ClientFailure::closed: return Error::make("respuesta cerrada");
        case ClientFailure::setup: return Error::make("no se pudo preparar la petición");
        case ClientFailure::other: break;
    }
    // Reached by `other`, and by a value that matches no enumerator, so that every path returns an
    // Error.
    return Error::make("fallo de la conexión");
}

// Does not check that the context has ended: whatever cancelled() does not report is worded as a
// passed deadline. Call it only once ctx->done() holds, as HttpClient::request does.
Error contextError(const Ctx& ctx) {
    return clientError(ctx->cancelled() ? ClientFailure::cancelled : ClientFailure::testDeadline);
}

}  // namespace nod
