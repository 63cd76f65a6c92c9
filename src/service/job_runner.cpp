#include "service/job_runner.h"

#include "base/memory.h"

namespace nod {

Handler runJob(std::shared_ptr<JobGate> gate, Job job, std::chrono::milliseconds deadline) {
    return [gate = std::move(gate), job = std::move(job), deadline](Response& res, const Request& req) {
        {
            std::lock_guard lk(gate->mu);
            if (gate->busy) {
                httpError(res, "Hay un diagnostico en curso", 429);
                return;
            }
            gate->busy = true;
        }
        if (req.keepAndWatchForJob) req.keepAndWatchForJob();
        auto ctx = Context::withTimeout(req.ctx, deadline);
        // On every way out, also when the job throws: release the deadline,
        // give back the memory the job freed, then clear `busy`.
        struct Cleanup {
            Ctx& ctx;
            JobGate& gate;
            ~Cleanup() {
                ctx->cancel();
                returnFreeMemory();
                std::lock_guard lk(gate.mu);
                gate.busy = false;
            }
        } cleanup{ctx, *gate};
        JobResult out = job(ctx);
        if (out.err) {
            httpError(res, "No se pudo completar: " + out.err.message(), 502);
            return;
        }
        reply(res, 200, "application/json; charset=utf-8", encodeRecord(out.record));
    };
}

}  // namespace nod
