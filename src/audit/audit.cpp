/*
 * Runs the network probes one after another and turns their results into checks, so the order of
 * `Checks` is the order of the steps: interfaces, DNS, TCP reach, the gateway with its ports,
 * Wi-Fi. The interface, gateway and Wi-Fi readings are taken first and kept in the record, and
 * their verdicts are then drawn from those stored values. A probe that finds nothing adds a check
 * saying so and the run goes on.
 */
#include "audit/audit.h"

#include "audit/ipaddr.h"
#include "audit/probes.h"
#include "audit/text.h"
#include "base/system.h"

namespace nod {

namespace {

const char* const kNotices[] = {
    "No se realizan escaneos de toda la LAN, inventario de dispositivos ni pruebas de intrusión.",
    // One notice over two lines.
    ("Un puerto que responde no demuestra una vulnerabilidad. La ausencia de respuesta tampoco "
     "certifica seguridad."),
    "Las contraseñas, credenciales y nombres de usuario no se solicitan ni se envían a Tavrin.",
};

const Check kTelnet{"warn", "El router responde en Telnet/23",
                    "El puerto Telnet del router local aceptó una conexión TCP.",
                    "Si no se utiliza, desactiva Telnet; evita administrar el router con protocolos "
                    "sin cifrar."};

// The router's ports, probed in this order, and the check that an open one
// adds, if any.
struct RouterPort {
    std::int64_t port;
    const char* service;
    // Null means that an open port only gets its row in `GatewayPorts`; of the ports below, 23
    // alone adds a check.
    const Check* whenOpen = nullptr;
};
const RouterPort kRouterPorts[] = {
    {80, "Administración web HTTP"}, {443, "Administración HTTPS"}, {23, "Telnet", &kTelnet}, {22, "SSH"},
    {8080, "Web alternativo"},
};

const Check kInterfacesOk{"ok", "Interfaz de red activa", "Se detectaron interfaces de red con dirección IP.", ""};
const Check kInterfacesNone{"warn", "Sin interfaz activa visible",
                            "No se localizaron interfaces con IP, o el sistema restringe esta lectura.",
                            "Comprueba el adaptador Wi-Fi o Ethernet."};
const Check kReachOk{"ok", "Conectividad TCP", "Se alcanzó 1.1.1.1:443.", ""};
const Check kReachNone{"info", "Conectividad TCP no confirmada",
                       "No hubo respuesta desde 1.1.1.1:443; esto podría deberse a filtrado de red.",
                       "Comprueba la conexión mediante un navegador antes de concluir que hay un fallo."};
const Check kNoGateway{"info", "Puerta de enlace no detectada",
                       "No se pudo obtener automáticamente la puerta de enlace predeterminada.",
                       "Consulta el panel de red del sistema."};
const Check kRouterSkipped{"info", "Router no examinado",
                           "La puerta de enlace no es una dirección IP privada de la LAN; se omiten "
                           "pruebas de puertos.",
                           ""};
const Check kWifiOld{"warn", "Cifrado inalámbrico antiguo",
                     "El sistema parece indicar un método de seguridad Wi-Fi antiguo.",
                     "Configura WPA3 o WPA2-AES si el router y los equipos lo permiten."};
const Check kWifiDeclared{"ok", "Seguridad Wi-Fi declarada",
                          "La interfaz informa de WPA2/WPA3. No se verifica la robustez de la "
                          "contraseña.",
                          ""};
const Check kWifiUnknown{"info", "Seguridad Wi-Fi no comprobable", "El sistema no facilitó detalles de cifrado WLAN.",
                         "Comprueba manualmente WPA2-AES o WPA3 en el router."};

constexpr auto kResolveTimeout = std::chrono::seconds(5);
constexpr auto kReachTimeout = std::chrono::milliseconds(2500);
constexpr auto kPortTimeout = std::chrono::milliseconds(700);

}  // namespace

long long wholeMillis(Clock::duration d) {
    // The integer division drops the remainder: 1,999,999 ns gives 1 ms.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 1000000;
}

WifiVerdict wifiVerdict(const std::string& summary) {
    // Lower case first, since the searches below are for lower-case words.
    std::string s = lowerUnicode(summary);
    auto has = [&](const char* w) { return s.find(w) != std::string::npos; };
    // Tested before the others, so a summary that names WEP counts as old even if it also names
    // WPA2.
    if (has("wep")) return WifiVerdict::oldMethod;
    // The hyphen lets "wpa-personal" match but not "wpa2-personal". A network that offers both WPA
    // and WPA2 fails the second condition and goes on to `declared`.
    if (has("wpa-") && !has("wpa2") && !has("wpa3")) return WifiVerdict::oldMethod;
    if (has("wpa3") || has("wpa2")) return WifiVerdict::declared;
    return WifiVerdict::unknown;
}

namespace {

const Check& wifiCheck(WifiVerdict v) {
    switch (v) {
        case WifiVerdict::oldMethod: return kWifiOld;
        case WifiVerdict::declared: return kWifiDeclared;
        // `unknown` leaves the switch for the return below it, which also covers a value outside
        // the enum.
        case WifiVerdict::unknown: break;
    }
    return kWifiUnknown;
}

}  // namespace

AuditProbes systemProbes() {
    // Filled by position, so the order must be that of the fields in `AuditProbes`. `gateway` and
    // `wifiSummary` have the same signature: swapped, they would still compile and each would land
    // in the other's field.
    return {
        localInterfaces, gateway, wifiSummary, resolveHost, tcpProbe, [] { return Clock::now(); },
    };
}

Audit audit(const Ctx& ctx, const AuditTargets& targets, const AuditProbes& probes) {
    Audit a;
    a.Generated = timestampNow();
    a.Interfaces = probes.interfaces();
    a.Gateway = probes.gateway(ctx);
    a.WiFi = probes.wifi(ctx);
    a.System = systemText();
    for (const char* n : kNotices) a.Warnings.emplace_back(n);

    // A list that could not be read (no value) and an empty one get the same warning, whose text
    // names both causes.
    a.Checks.push_back(a.Interfaces && !a.Interfaces->empty() ? kInterfacesOk : kInterfacesNone);

    {
        std::size_t found;
        Clock::time_point start;
        {
            // The inner block confines the 5 s deadline to the lookup; the probes after it get
            // `ctx` itself.
            Scope scope(Context::withTimeout(ctx, kResolveTimeout));
            start = probes.monotonic();
            found = probes.resolve(scope.ctx(), targets.serviceHost);
        }
        if (found == 0) {
            a.Checks.push_back({"warn", "Resolución DNS fallida",
                                "No se pudo resolver " + targets.serviceHost + " en este momento.",
                                "Revisa los DNS de tu dispositivo y la conexión a Internet."});
        } else {
            // The clock is read a second time only when an address was found, so a failed lookup
            // reports no duration.
            auto ms = wholeMillis(probes.monotonic() - start);
            a.Checks.push_back(
                {"ok", "Resolución DNS", targets.serviceHost + " resuelto en " + std::to_string(ms) + " ms.", ""});
        }
    }

    a.Checks.push_back(probes.tcp(ctx, targets.reachHost, targets.reachPort, kReachTimeout) ? kReachOk : kReachNone);

    if (a.Gateway.empty()) {
        a.Checks.push_back(kNoGateway);
    } else if (auto ip = parseIp(a.Gateway); ip && ip->isPrivate()) {
        a.Checks.push_back({"ok", "Puerta de enlace local", "Router detectado: " + a.Gateway, ""});
        for (const auto& rp : kRouterPorts) {
            // The ports are tried in turn, so five that stay silent for their full 700 ms add
            // about 3.5 s to the audit.
            bool open = probes.tcp(ctx, a.Gateway, rp.port, kPortTimeout);
            a.GatewayPorts.push_back({rp.port, rp.service, open ? "Responde" : "Sin respuesta"});
            if (open && rp.whenOpen) a.Checks.push_back(*rp.whenOpen);
        }
    } else {
        a.Checks.push_back(kRouterSkipped);
    }

    a.Checks.push_back(wifiCheck(wifiVerdict(a.WiFi)));
    return a;
}

}  // namespace nod
