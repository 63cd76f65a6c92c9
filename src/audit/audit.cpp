#include "audit/audit.h"

namespace nod {

JobResult auditJob(const Ctx&, const Settings&) {
    return {Audit{}, Error::make("la auditoría local aún no está disponible")};
}

}  // namespace nod
