#include "speed/speed.h"

namespace nod {

JobResult speedJob(const Ctx&, const Settings&) {
    return {Speed{}, Error::make("la prueba de velocidad aún no está disponible")};
}

}  // namespace nod
